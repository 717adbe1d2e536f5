#pragma once
// An engine on its own control strand and on a simulated machine of its own
// (the default device set unless the fixture is given another), with every
// store in a temporary folder that is also HOME, and the log ring to read
// what it logged.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "buses/bus_store.hpp"
#include "common/logging/log.hpp"
#include "common/logging/log_buffer.hpp"
#include "common/runtime/runtime.hpp"
#include "engine/audio_engine.hpp"
#include "naming/location_store.hpp"
#include "platform/audio_hardware.hpp"
#include "settings/audio_config_store.hpp"
#include "settings/global_settings_store.hpp"
#include "settings/hw_label_store.hpp"
#include "settings/settings_store.hpp"
#include "support/audio_engine_test_peer.hpp"
#include "support/store_pool.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_log_sinks.hpp"

namespace zx4::testing_support {

class EngineFixture : public ::testing::Test {
 protected:
  explicit EngineFixture(const platform::DeviceSetSpec& machine = platform::defaultDeviceSet())
      : hardware_(std::make_shared<platform::AudioHardware>(machine)) {
    test::configureTestLogging(LogLevel::debug, std::nullopt);
    runtime_.startControlThread();
  }

  // Stopped before the fixture's own members (and a derived fixture's) go:
  // a save or notice still pending would otherwise reach them after the test.
  void TearDown() override { stopEngine(); }

  ~EngineFixture() override { stopEngine(); }

  void stopEngine() {
    engine_.reset();
    runtime_.stop();
  }

  std::filesystem::path stateFile(const std::string& name) const { return home_.path() / ".zx4" / name; }

  AudioEngine::Stores stores() {
    AudioEngine::Stores result;
    result.settings = std::make_shared<SettingsStore>(test::storePool(), stateFile("settings.json"), tracksFileIO_);
    result.audioConfig = std::make_shared<AudioConfigStore>(test::storePool(), stateFile("audio-config.json"));
    result.globalSettings = std::make_shared<GlobalSettingsStore>(test::storePool(), stateFile("global-settings.json"));
    result.buses = std::make_shared<BusStore>(test::storePool(), stateFile("buses.json"));
    result.hwLabels = std::make_shared<HWLabelStore>(test::storePool(), stateFile("hw-labels.json"));
    result.locations = std::make_shared<LocationStore>(runtime_.blocking(), stateFile("locations.json"));
    return result;
  }

  // The file operations of the tracks file ("settings.json"), for the engine
  // made from now on.
  void setTracksFileIO(std::shared_ptr<StoreFileIO> io) { tracksFileIO_ = std::move(io); }

  AudioEngine& engine() {
    if (!engine_) engine_ = AudioEngine::create(runtime_, hardware_, stores());
    return *engine_;
  }

  // Runs `task` (a callable returning an awaitable) on the control strand
  // and waits for its result or its exception.
  template <typename Task>
  auto run(Task task) {
    return boost::asio::co_spawn(runtime_.control(), std::move(task), boost::asio::use_future).get();
  }

  // The sentence of the `Error` that `task` throws, caught on the strand so
  // that no exception object is shared between threads; none when it throws
  // nothing.
  template <typename Error, typename Task>
  std::optional<std::string> errorOf(Task task) {
    return run([task = std::move(task)]() mutable -> boost::asio::awaitable<std::optional<std::string>> {
      std::optional<std::string> sentence;
      try {
        co_await task();
      } catch (const Error& error) {
        sentence = error.what();
      }
      co_return sentence;
    });
  }

  // Declares location "Hall" with the sublocations "A" and "B".
  void declareHall() {
    run([&]() -> boost::asio::awaitable<void> {
      auto& locations = *AudioEngineTestPeer(engine()).locationStore();
      co_await locations.load();
      // Named first: a braced temporary inside a co_await is destroyed twice
      // by this compiler.
      const Location hall{UUID::random(), "Hall", "Hall", std::nullopt, 0};
      const Location roomA{UUID::random(), "A", "A", hall.id, 0};
      const Location roomB{UUID::random(), "B", "B", hall.id, 1};
      co_await locations.add(hall);
      co_await locations.add(roomA);
      co_await locations.add(roomB);
    });
  }

  std::uint64_t logMark() const { return test::logRing().lastId(); }

  std::vector<std::string> messagesSince(std::uint64_t mark) const {
    std::vector<std::string> messages;
    for (const auto& entry : test::logRing().getLogsSince(mark, LogBuffer::kCapacity)) {
      messages.push_back(entry.message);
    }
    return messages;
  }

  std::vector<LogEntry> entriesSince(std::uint64_t mark) const {
    return test::logRing().getLogsSince(mark, LogBuffer::kCapacity);
  }

  int countSince(std::uint64_t mark, const std::string& message) const {
    int count = 0;
    for (const auto& text : messagesSince(mark)) count += text == message ? 1 : 0;
    return count;
  }

  test::TemporaryHome home_{"zx4-engine"};
  Runtime runtime_{Runtime::Options{1, 2}};
  std::shared_ptr<StoreFileIO> tracksFileIO_ = systemStoreFileIO();
  std::shared_ptr<platform::AudioHardware> hardware_;
  std::shared_ptr<AudioEngine> engine_;
};

}  // namespace zx4::testing_support
