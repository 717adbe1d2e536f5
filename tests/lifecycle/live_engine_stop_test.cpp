// The engine's stop under takes, with the real lifecycle, engine, hub and
// routes in the test process: a lost device, the ordered shutdown while the
// disk is busy, and a restart asked during a start.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "api/live/state_hub.hpp"
#include "lifecycle/boot_sequence_support.hpp"
#include "lifecycle/live_server_fixture.hpp"
#include "server/support/http_test_client.hpp"
#include "server/support/levels_view.hpp"

namespace zx4::test {
namespace {

using namespace std::chrono_literals;

// Polls until `condition` holds; false after two minutes, which only a
// machine far slower than any seen would need.
bool waitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Every thread of a blocking pool busy until release(), as on a disk that
// other work keeps busy: no file closes and no store saves meanwhile.
class HeldPool {
 public:
  HeldPool(BlockingPool& pool, unsigned threads) : released_(release_.get_future().share()) {
    for (unsigned i = 0; i < threads; ++i) {
      asio::post(pool.executor(), [released = released_, held = held_] {
        ++*held;
        released.wait();
      });
    }
    while (*held_ < threads) std::this_thread::yield();
  }
  ~HeldPool() { release(); }
  void release() {
    if (!done_) release_.set_value();
    done_ = true;
  }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_;
  std::shared_ptr<std::atomic<unsigned>> held_ = std::make_shared<std::atomic<unsigned>>(0);
  bool done_ = false;
};

// The engine runs on the simulated interface from the saved configuration.
class LiveDeviceLossTest : public LiveServerFixture {
 protected:
  void SetUp() override {
    writeGlobalSettings(home(), /*autoArmOnBoot=*/false);
    writeAudioConfig(home());
    ASSERT_TRUE(start());
    ASSERT_TRUE(onStrand([this] { return engine().running(); }));
  }
};

// The interface dies under two takes started by hand. Until the engine runs
// again no track, no count and no levels message says it records: the
// tracks show armed, waiting for the engine, with the take's end as their
// error; the stop names the device and what brings the engine back, and the
// tracks are stored marked for the restart, which arms them again.
TEST_F(LiveDeviceLossTest, TracksWhoseTakesEndedWithTheDeviceShowArmedAndTheStopSaysWhatBringsTheEngineBack) {
  HTTPTestClient http("127.0.0.1", port_);
  for (int track = 1; track <= 2; ++track) {
    ASSERT_EQ(http.request("POST", "/api/tracks/create").status, 201);
    ASSERT_EQ(http.request("PATCH", "/api/tracks/" + std::to_string(track) + "?trackState=3").status, 200);
  }
  WebSocketTestClient watching("127.0.0.1", port_);
  ASSERT_TRUE(watching.open("/ws/levels"));
  ASSERT_EQ(parsed(watching.read(10'000ms)).value("running", false), true);  // its full state

  hardware_->killDevice(testing_support::kInterface);
  // What a page that was open sees, up to the stop's own message.
  nlohmann::json stop;
  nlohmann::json activity;
  std::map<int, int> pushedStates;  // by track, the last state its updates pushed
  while (stop.is_null()) {
    const auto message = parsed(watching.read(10'000ms));
    if (message.is_null()) break;
    if (message.contains("activity")) activity = message["activity"];
    if (message.value("event", "") == "track_updated" && message.contains("trackState")) {
      pushedStates[message["trackId"].get<int>()] = message["trackState"].get<int>();
    }
    if (message.value("stopReason", "") == "deviceLost") stop = message;
  }
  ASSERT_FALSE(stop.is_null()) << "no stop was pushed";
  EXPECT_EQ(stop["running"], false);
  const std::string detail =
      "The audio device \"Interface\" was lost: reconnect it, then restart ZX4 (POST /api/engine/restart); the "
      "tracks that were armed or recording are armed again.";
  EXPECT_EQ(stop["stopDetail"], detail) << stop.dump();
  EXPECT_EQ(activity["tracks"]["described"], "0 idle \u00b7 2 armed \u00b7 0 rec") << activity.dump();
  EXPECT_EQ(pushedStates, (std::map<int, int>{{1, 1}, {2, 1}}));

  auto listed = nlohmann::json::parse(http.request("GET", "/api/tracks").body);
  ASSERT_EQ(listed["tracks"].size(), 2u) << listed.dump();
  for (const auto& track : listed["tracks"]) {
    EXPECT_EQ(track["trackState"], 1) << track.dump();
    EXPECT_EQ(track["recordingError"], "The audio device was lost") << track.dump();
  }
  const auto view = levelsView("127.0.0.1", port_);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->activity(), "0 idle \u00b7 2 armed \u00b7 0 rec");
  EXPECT_FALSE(view->anyTrackRecording()) << view->levels.dump();
  EXPECT_EQ(view->state["stopDetail"], detail);
  EXPECT_EQ(nlohmann::json::parse(http.request("GET", "/api/engine/config").body)["stopDetail"], detail);
  // Saved after the stop is pushed.
  const auto marked = [this] {
    const auto stored = nlohmann::json::parse(storedTracksFile(home()), nullptr, false);
    if (!stored.is_object() || stored["tracks"].size() != 2) return false;
    return std::all_of(stored["tracks"].begin(), stored["tracks"].end(),
                       [](const auto& track) { return track.value("armedWhenDeviceLost", false); });
  };
  EXPECT_TRUE(waitFor(marked)) << storedTracksFile(home());
}

// The takes cannot close nor the tracks be saved (the disk busy) when the
// interface dies under two manual takes. The stop is whole at once all the
// same: an engine shown stopped has its detail, and no track is shown
// recording. A restart asked meanwhile saves the tracks' marks before the
// process ends, so the next one arms them again.
TEST_F(LiveDeviceLossTest, TheStopIsWholeWhileTheTakesCannotCloseAndARestartThenKeepsTheMarks) {
  HTTPTestClient http("127.0.0.1", port_);
  for (int track = 1; track <= 2; ++track) {
    ASSERT_EQ(http.request("POST", "/api/tracks/create").status, 201);
    ASSERT_EQ(http.request("PATCH", "/api/tracks/" + std::to_string(track) + "?trackState=3").status, 200);
  }
  HeldPool disk(runtime_.blocking(), kBlockingThreads);
  hardware_->killDevice(testing_support::kInterface);
  nlohmann::json config;
  ASSERT_TRUE(waitFor([&] {
    config = nlohmann::json::parse(http.request("GET", "/api/engine/config").body);
    return config.value("running", true) == false;
  })) << config.dump();
  EXPECT_EQ(config["stopDetail"],
            "The audio device \"Interface\" was lost: reconnect it, then restart ZX4 (POST /api/engine/restart); the "
            "tracks that were armed or recording are armed again.")
      << config.dump();
  const auto listed = nlohmann::json::parse(http.request("GET", "/api/tracks").body);
  ASSERT_EQ(listed["tracks"].size(), 2u) << listed.dump();
  for (const auto& track : listed["tracks"]) {
    EXPECT_EQ(track["trackState"], 1) << track.dump();
    EXPECT_EQ(track["recordingError"], "The audio device was lost") << track.dump();
  }

  auto restart = asio::co_spawn(
      runtime_.control(),
      [this]() -> asio::awaitable<int> { co_return co_await lifecycle_->shutdown(ShutdownReason::restart); },
      asio::use_future);
  disk.release();
  EXPECT_EQ(restart.get(), 75);
  const auto stored = nlohmann::json::parse(storedTracksFile(home()));
  ASSERT_EQ(stored["tracks"].size(), 2u) << stored.dump();
  for (const auto& track : stored["tracks"]) {
    EXPECT_EQ(track.value("armedWhenDeviceLost", false), true) << track.dump();
  }
}

// With the engine stopped by the lost device, a recording asked of an armed
// track is refused and changes nothing: no file, no recorder counted as
// recording. A take asked by the track's state shows armed, waiting for the
// engine; the last push of each change says what a read of the track says.
TEST_F(LiveDeviceLossTest, ARecordingAskedOfTheStoppedEngineIsRefusedAndEveryPushEndsAsTheTrackReads) {
  HTTPTestClient http("127.0.0.1", port_);
  ASSERT_EQ(http.request("POST", "/api/tracks/create").status, 201);
  ASSERT_EQ(http.request("PATCH", "/api/tracks/1?trackState=1").status, 200);
  WebSocketTestClient watching("127.0.0.1", port_);
  ASSERT_TRUE(watching.open("/ws/levels"));
  ASSERT_EQ(parsed(watching.read(10'000ms)).value("running", false), true);  // its full state
  hardware_->killDevice(testing_support::kInterface);
  // The track's pushed state and error, applied as a page applies them, up
  // to the push that carries `marker`.
  nlohmann::json shown = {{"trackState", 1}, {"recordingError", nullptr}};
  const auto readUntil = [&](const std::string& marker) {
    for (;;) {
      const auto message = parsed(watching.read(10'000ms));
      if (message.is_null()) return false;
      const bool ofTrack = message.value("event", "") == "track_updated" && message.value("trackId", 0) == 1;
      for (const char* field : {"trackState", "recordingError"}) {
        if (ofTrack && message.contains(field)) shown[field] = message[field];
      }
      if (message.contains(marker)) return true;
    }
  };
  ASSERT_TRUE(readUntil("stopReason"));
  const auto read = [&] {
    const auto track = nlohmann::json::parse(http.request("GET", "/api/tracks/1").body);
    return nlohmann::json{{"trackState", track["trackState"]}, {"recordingError", track.value("recordingError", nlohmann::json())}};
  };
  const auto recordersRecording = [&] {
    const auto stats = nlohmann::json::parse(http.request("GET", "/api/recording/stats").body);
    return stats.value("recordingRecorders", 0);
  };

  const auto refused = http.request("POST", "/api/recording/start/1");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(nlohmann::json::parse(refused.body, nullptr, false).value("error", ""),
            "Track 1 cannot record: the engine is not running. Its stopDetail (GET /api/engine/config) says what "
            "brings it back; start the recording again once the engine runs.")
      << refused.body;
  EXPECT_EQ(recordersRecording(), 0);
  EXPECT_EQ(read(), (nlohmann::json{{"trackState", 1}, {"recordingError", nullptr}}));

  ASSERT_EQ(http.request("PATCH", "/api/tracks/1?trackState=3").status, 200);
  ASSERT_EQ(http.request("PATCH", "/api/tracks/1?threshold=-30").status, 200);  // its push ends the reading
  ASSERT_TRUE(readUntil("threshold"));
  EXPECT_EQ(read()["trackState"], 1);
  EXPECT_EQ(read()["recordingError"], "The engine is not running: the take begins once it runs.");
  EXPECT_EQ(shown, read());
  EXPECT_EQ(recordersRecording(), 0);
  EXPECT_TRUE(wavFilesUnder(home()).empty());
}

// What the next process does with the tracks engaged at the end: arm them
// again when auto-arm at boot is on, else leave them idle.
struct EndOfProcess {
  bool autoArmOnBoot;
  int shownState;
  friend void PrintTo(const EndOfProcess& end, std::ostream* out) {
    *out << "autoArmOnBoot " << end.autoArmOnBoot << ", shown " << end.shownState;
  }
};

class LiveShutdownTest : public LiveServerFixture, public testing::WithParamInterface<EndOfProcess> {
 protected:
  void SetUp() override {
    writeGlobalSettings(home(), GetParam().autoArmOnBoot);
    writeAudioConfig(home());
    ASSERT_TRUE(start());
    ASSERT_TRUE(onStrand([this] { return engine().running(); }));
  }
};

// The shutdown stops the engine under two manual takes while the disk is
// busy: no take closes and nothing is saved until it lets go. The stop is
// whole at once all the same: an engine shown stopped says why, no track or
// levels message shows a take, and each track shows what the next process
// will do with it. The tracks are saved as they stood, for that process.
TEST_P(LiveShutdownTest, TheStopIsWholeWhileTheTakesCannotClose) {
  HTTPTestClient http("127.0.0.1", port_);
  for (int track = 1; track <= 2; ++track) {
    ASSERT_EQ(http.request("POST", "/api/tracks/create").status, 201);
    ASSERT_EQ(http.request("PATCH", "/api/tracks/" + std::to_string(track) + "?trackState=3").status, 200);
  }
  HeldPool disk(runtime_.blocking(), kBlockingThreads);
  auto quit = asio::co_spawn(
      runtime_.control(),
      [this]() -> asio::awaitable<int> { co_return co_await lifecycle_->shutdown(ShutdownReason::quit); },
      asio::use_future);
  nlohmann::json config;
  ASSERT_TRUE(waitFor([&] {
    config = nlohmann::json::parse(http.request("GET", "/api/engine/config").body);
    return config.value("running", true) == false;
  })) << config.dump();
  EXPECT_EQ(config["stopDetail"], "ZX4 is shutting down.") << config.dump();
  const auto listed = nlohmann::json::parse(http.request("GET", "/api/tracks").body);
  ASSERT_EQ(listed["tracks"].size(), 2u) << listed.dump();
  for (const auto& track : listed["tracks"]) {
    EXPECT_EQ(track["trackState"], GetParam().shownState) << track.dump();
    EXPECT_TRUE(track.value("recordingError", nlohmann::json()).is_null()) << track.dump();
  }
  const auto view = levelsView("127.0.0.1", port_);
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->anyTrackRecording()) << view->levels.dump();
  EXPECT_EQ(view->state["running"], false);

  disk.release();
  EXPECT_EQ(quit.get(), 0);
  const auto stored = nlohmann::json::parse(storedTracksFile(home()));
  ASSERT_EQ(stored["tracks"].size(), 2u) << stored.dump();
  for (const auto& track : stored["tracks"]) EXPECT_EQ(track["trackState"], 3) << track.dump();
}

INSTANTIATE_TEST_SUITE_P(NextProcess, LiveShutdownTest,
                         testing::Values(EndOfProcess{false, 0}, EndOfProcess{true, 1}),
                         [](const auto& info) { return info.param.autoArmOnBoot ? "ArmsAgain" : "LeavesIdle"; });

// Every message pushed to the clients, in order.
class PushedMessages final : public StateClient {
 public:
  bool sendText(std::shared_ptr<const std::string> message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(nlohmann::json::parse(*message, nullptr, false));
    return true;
  }
  // The last pushed value of the engine's `running`, if any was pushed.
  std::optional<bool> lastRunning() {
    std::lock_guard lock(mutex_);
    for (auto message = messages_.rbegin(); message != messages_.rend(); ++message) {
      if (message->is_object() && message->contains("running")) return (*message)["running"].get<bool>();
    }
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::vector<nlohmann::json> messages_;
};

asio::awaitable<void> registerClient(std::shared_ptr<StateHub> hub, std::shared_ptr<StateClient> client) {
  co_await hub->registerClient(std::move(client));
}

class LiveRestartTest : public LiveServerFixture {};

// A restart asked while the boot's start waits on the interface: the start
// ends and says the engine runs, then the shutdown stops it, and says so
// too, so that the last push agrees with a read.
TEST_F(LiveRestartTest, ARestartDuringAStartPushesTheStopItMakes) {
  writeGlobalSettings(home(), /*autoArmOnBoot=*/false);
  writeAudioConfig(home());
  platform::StartHold& hold = hardware_->unitStartHold();
  hold.hold();
  auto booted = std::async(std::launch::async, [this] { return start(); });
  ASSERT_TRUE(waitFor([&] { return hold.waiting() == 1; }));
  const auto pushed = std::make_shared<PushedMessages>();
  run([this, pushed] { return registerClient(lifecycle_->services().stateHub, pushed); });
  EXPECT_EQ(pushed->lastRunning(), false);  // the full state: starting

  auto restart = asio::co_spawn(
      runtime_.control(),
      [this]() -> asio::awaitable<int> { co_return co_await lifecycle_->shutdown(ShutdownReason::restart); },
      asio::use_future);
  hold.release();
  EXPECT_EQ(restart.get(), 75);
  booted.wait();
  // Read on the strand, after the turn that stopped the engine.
  ASSERT_TRUE(waitFor([this] { return !onStrand([this] { return engine().running(); }); }));
  EXPECT_EQ(pushed->lastRunning(), false);
}

}  // namespace
}  // namespace zx4::test
