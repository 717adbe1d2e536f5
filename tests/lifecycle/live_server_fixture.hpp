#pragma once
// The whole server in the test process: the real lifecycle, engine, state
// hub and routes, on the simulated interface running in real time, with a
// temporary HOME, loopback listeners on an ephemeral port and a terminate
// action that records the exit status instead of ending the process.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "common/logging/log_buffer.hpp"
#include "common/runtime/runtime.hpp"
#include "engine/audio_engine.hpp"
#include "engine/simulated_engine_fixture.hpp"
#include "lifecycle/engine_lifecycle.hpp"
#include "lifecycle/server_run.hpp"
#include "platform/audio_hardware.hpp"
#include "platform/microphone_permission.hpp"
#include "settings/global_settings.hpp"
#include "support/test_log_sinks.hpp"

namespace zx4::test {

namespace fs = std::filesystem;

// Global settings with NTP off, so nothing is even scheduled.
inline void writeGlobalSettings(const fs::path& home, bool autoArmOnBoot) {
  GlobalSettingsFile file;
  file.settings.sync.ntpEnabled = false;
  file.settings.autoArmOnBoot = autoArmOnBoot;
  fs::create_directories(home / ".zx4");
  std::ofstream(home / ".zx4" / "global-settings.json") << encodeGlobalSettingsFile(file).pretty();
}

// The wanted configuration naming the simulated interface both ways.
inline void writeAudioConfig(const fs::path& home) {
  std::ofstream(home / ".zx4" / "audio-config.json")
      << R"({"version":1,"config":{"sampleRate":48000,"bufferSize":512,)"
         R"("inputDeviceUID":"Interface","outputDeviceUID":"Interface"}})";
}

// Tracks 1 and 2, stored armed and recording at the last stop (or in the
// `states` given). `armedWhenDeviceLost`: saved so while the last process
// stood stopped by a lost device, or by a boot that could not arm them.
inline void writeEngagedTracks(const fs::path& home, bool armedWhenDeviceLost = false,
                               std::pair<int, int> states = {1, 2}) {
  const std::string mark = armedWhenDeviceLost ? R"(,"armedWhenDeviceLost":true)" : "";
  std::ofstream(home / ".zx4" / "settings.json")
      << R"({"version":2,"tracks":[)"
         R"({"id":1,"location":"Aud","sublocation":"01","language":"FR","threshold":-40.0,"gain":0.0,)"
         R"("trackState":)"
      << states.first << R"(,"secondaryRecordingEnabled":false)" << mark
      << R"(},)"
         R"({"id":2,"location":"Aud","sublocation":"02","language":"FR","threshold":-40.0,"gain":0.0,)"
         R"("trackState":)"
      << states.second << R"(,"secondaryRecordingEnabled":false)" << mark << R"(}]})";
}

// A message pushed to a client, or null when none came.
inline nlohmann::json parsed(const std::optional<std::string>& message) {
  return message ? nlohmann::json::parse(*message, nullptr, false) : nlohmann::json();
}

inline std::string storedTracksFile(const fs::path& home) {
  std::ifstream stored(home / ".zx4" / "settings.json");
  return {std::istreambuf_iterator<char>(stored), std::istreambuf_iterator<char>()};
}

class LiveServerFixture : public ::testing::Test {
 protected:
  LiveServerFixture() : hardware_(std::make_shared<platform::AudioHardware>(testing_support::simulatedMachine())) {
    test::configureTestLogging(LogLevel::debug, std::nullopt);
    platform::MicrophonePermission::reset();
    hardware_->setClockMode(platform::ClockMode::realTime);
    runtime_.startControlThread();
  }

  ~LiveServerFixture() override {
    if (lifecycle_ && stopListeners_) {
      // The ordered shutdown stops the engine before the machine goes away.
      asio::co_spawn(
          runtime_.control(),
          [this]() -> asio::awaitable<int> { co_return co_await lifecycle_->shutdown(ShutdownReason::quit); },
          asio::use_future)
          .get();
      // The run returns once its listeners have ended.
      stopListeners_();
      finished_.wait_for(std::chrono::seconds(10));
    }
    // The handlers still queued may hold the lifecycle's objects: they go
    // first, while the contexts exist.
    runtime_.shutdown();
    lifecycle_.reset();
    platform::MicrophonePermission::reset();
  }

  const fs::path& home() const { return home_.path(); }

  // Boots and serves; false when the run ended before listening.
  bool start() {
    ServerRunOptions options;
    options.hardware = hardware_;
    options.logRing = &test::logRing();
    options.http.hostname = "127.0.0.1";
    options.http.port = 0;
    options.http.auditDirectory = home() / "audit";
    options.http.resolveTls = [] { return std::optional<HTTPSPair>{}; };
    options.http.limits.webSocketSendQueueLimit = 8;
    options.http.onListening = [this](const std::vector<unsigned short>& ports) { listening_.set_value(ports[0]); };
    options.terminate = [this](int status) { exits_.push_back(status); };
    options.ownsProcessSignals = false;
    options.onLifecycleReady = [this](std::shared_ptr<EngineLifecycle> lifecycle) { lifecycle_ = lifecycle; };
    options.onStoppable = [this](std::function<void()> stop) { stopListeners_ = std::move(stop); };
    asio::co_spawn(runtime_.control(), runServer(runtime_, std::move(options)),
                   [this](std::exception_ptr failure) { runEnded_.set_value(failure); });
    finished_ = runEnded_.get_future().share();
    auto port = listening_.get_future();
    while (port.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      if (finished_.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) return false;
    }
    port_ = port.get();
    return true;
  }

  // Runs the coroutine `task` makes on the strand and waits for it. The
  // task is called here and outlives the wait, so nothing it captures is
  // handed to the spawn (g++ 12 destroys a spawned lambda's captures twice).
  template <typename Task>
  auto run(Task task) {
    return asio::co_spawn(runtime_.control(), task(), asio::use_future).get();
  }

  template <typename Function>
  static asio::awaitable<std::invoke_result_t<Function&>> called(Function& function) {
    co_return function();
  }

  template <typename Function>
  auto onStrand(Function function) {
    return asio::co_spawn(runtime_.control(), called(function), asio::use_future).get();
  }

  AudioEngine& engine() { return *lifecycle_->services().audioEngine; }

  std::optional<LogEntry> logged(const std::string& message, std::uint64_t since = 0) const {
    for (const auto& entry : test::logRing().getLogsSince(since, LogBuffer::kCapacity)) {
      if (entry.message == message) return entry;
    }
    return std::nullopt;
  }

  static std::string valueOf(const LogEntry& entry, const std::string& key) {
    for (const auto& [k, v] : entry.metadata) {
      if (k == key) return v;
    }
    return {};
  }

  test::TemporaryHome home_{"zx4-live"};
  std::shared_ptr<platform::AudioHardware> hardware_;
  static constexpr unsigned kBlockingThreads = 2;
  Runtime runtime_{Runtime::Options{2, kBlockingThreads}};
  std::shared_ptr<EngineLifecycle> lifecycle_;
  std::promise<unsigned short> listening_;
  std::promise<std::exception_ptr> runEnded_;
  std::shared_future<std::exception_ptr> finished_;
  std::function<void()> stopListeners_;
  std::vector<int> exits_;  // touched on the strand only
  unsigned short port_ = 0;
};

}  // namespace zx4::test
