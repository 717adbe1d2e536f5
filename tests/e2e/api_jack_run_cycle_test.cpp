// The zx4 binary whose engine's JACK client runs too few of ZX4's cycles.
// A preloaded library hands the server an idle process callback in place of
// ZX4's, from the start or after some cycles, as when the server triggers a
// slot nobody waits on or gives up on the client cycle after cycle: the
// engine opens its client again, and a take under way meanwhile is closed
// whole and its track armed again; a client that never runs stops the engine
// with the reason. A server frozen for seconds is a loss; a freeze of a
// fraction of a second changes nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "api_jack_support.hpp"

namespace zx4 {
namespace {

using nlohmann::json;

class APIJackRunCycleTest : public APIJackTest {
 protected:
  std::size_t logged(const std::string& notice) {
    const std::string log = server_.debugLog();
    std::size_t count = 0;
    for (auto at = log.find(notice); at != std::string::npos; at = log.find(notice, at + 1)) ++count;
    return count;
  }
  std::size_t reopenings() { return logged("ran too few cycles; opening it again"); }
  json track() { return json::parse(server_.request("GET", "/api/tracks/1").body); }
  long long cycles() {
    return json::parse(server_.request("GET", "/api/engine/diagnostics").body)["callback"]["count"].get<long long>();
  }
  int recordingRecorders() {
    return json::parse(server_.request("GET", "/api/recording/stats").body).value("recordingRecorders", 0);
  }
  // Track 1 armed again, saying why its take ended.
  void expectArmedWithWhy() {
    const json shown = track();
    EXPECT_EQ(shown["trackState"], 1) << shown;
    const std::string why = shown.value("recordingError", "");
    EXPECT_EQ(why.rfind("The audio server ran ", 0), 0u) << shown;
    EXPECT_NE(why.find(": the take was closed and the track armed again"), std::string::npos) << shown;
  }
  // The one take, closed, and whole by its header.
  void expectTheTakeClosedWhole() {
    ASSERT_TRUE(waitUntil([&] { return recordingRecorders() == 0 && closedFiles() == 1; })) << server_.debugLog();
    const auto files = recordedFiles();
    ASSERT_EQ(files.size(), 1u);
    const WAV wav = readWav(files[0]);
    EXPECT_TRUE(wav.sizesMatch) << files[0];
    EXPECT_FALSE(wav.samples.empty());
  }
  // zx4 running on the server with track 1 recording and its file growing.
  void recordOn(const test::JackServer& jack) {
    startOnJack(jack);
    ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
    createTracks(1);
    ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?trackState=3").status, 200);
    ASSERT_TRUE(waitUntil([&] {
      const auto files = recordedFiles();
      return files.size() == 1 && std::filesystem::file_size(files[0]) > 100000;
    })) << server_.debugLog();
  }
};

// The preloaded library and a sanitizer's runtime exclude each other.
class APIJackIdleClientTest : public APIJackRunCycleTest {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a preloaded library and a sanitizer runtime exclude each other";
#endif
    APIJackRunCycleTest::SetUp();
  }

  // zx4 waiting for the server, whose first `idle` clients of the engine
  // run `cycles` cycles and then none; track 1 is asked to record meanwhile,
  // so that its take begins with the engine's start.
  void startWithIdleClients(test::JackServer& jack, int idle, int cycles = 0) {
    ASSERT_TRUE(jack.ready()) << jack.log();
    jack.stop();
    const std::string uid = "jack:" + jack.name();
    writeAudioConfig({uid, uid});
    // A library the tests run under (slow-jack-notify) is kept.
    const char* inherited = std::getenv("LD_PRELOAD");
    startNamed({"ZX4_JACK_SERVER=" + jack.name(),
                std::string("LD_PRELOAD=" ZX4_IDLE_JACK_CLIENTS) + (inherited ? std::string(":") + inherited : ""),
                "IDLE_JACK_CLIENTS=" + std::to_string(idle), "IDLE_JACK_AFTER_CYCLES=" + std::to_string(cycles)});
    createTracks(1);
    ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?trackState=3").status, 200);
    ASSERT_TRUE(jack.restart()) << jack.log();
  }
};

TEST_F(APIJackIdleClientTest, AClientThatRunsNoCycleIsOpenedAgainAndItsTakeClosedWithItsTrackArmed) {
  test::JackServer jack;
  startWithIdleClients(jack, 1);
  ASSERT_TRUE(waitUntil([&] { return reopenings() == 1; })) << server_.debugLog();
  ASSERT_TRUE(waitUntil([&] { return cycles() > 0; })) << server_.debugLog();
  EXPECT_TRUE(engineRunning());
  expectArmedWithWhy();
  EXPECT_EQ(recordingRecorders(), 0);
  EXPECT_EQ(reopenings(), 1u);
}

// The client runs some 5 s of cycles, the take records them, then no more
// cycles reach ZX4.
TEST_F(APIJackIdleClientTest, AClientWhoseCyclesStopIsOpenedAgainAndItsTakeClosedWholeWithItsTrackArmed) {
  test::JackServer jack;
  startWithIdleClients(jack, 1, 1000);
  ASSERT_TRUE(waitUntil([&] { return reopenings() == 1; })) << server_.debugLog();
  const long long held = cycles();
  ASSERT_TRUE(waitUntil([&] { return cycles() > held; })) << server_.debugLog();
  EXPECT_TRUE(engineRunning());
  expectArmedWithWhy();
  expectTheTakeClosedWhole();
  EXPECT_EQ(reopenings(), 1u);
}

TEST_F(APIJackIdleClientTest, AClientThatNeverRunsStopsTheEngineWithTheReason) {
  test::JackServer jack;
  startWithIdleClients(jack, 1000);
  ASSERT_TRUE(waitUntil([&] {
    return engine().value("stopDetail", "").find("ran no cycle, or too few, in 3 starts in a row") !=
           std::string::npos;
  })) << server_.debugLog();
  const json stopped = engine();
  EXPECT_EQ(stopped["running"], false);
  EXPECT_EQ(stopped["stopReason"], "deviceLost") << stopped;
  EXPECT_EQ(reopenings(), 2u);
  EXPECT_EQ(recordingRecorders(), 0);
  EXPECT_EQ(track()["trackState"], 1);
}

// Frozen past the watch's bound, the server runs no cycle and answers
// nothing: a loss, told at once, with the take closed whole while the server
// is still frozen.
TEST_F(APIJackRunCycleTest, AServerFrozenForSecondsIsALossAndTheTakeClosesWhole) {
  test::JackServer jack;
  recordOn(jack);
  jack.freeze();
  const std::string detail = "JACK server \"" + jack.name() +
                             "\" stopped running its cycles: restart ZX4 (POST /api/engine/restart) and the engine "
                             "starts on it once it runs again; the tracks that were armed or recording are armed "
                             "again.";
  ASSERT_TRUE(waitUntil([&] { return engine().value("stopDetail", "") == detail; })) << server_.debugLog();
  const json stopped = engine();
  EXPECT_EQ(stopped["running"], false);
  EXPECT_EQ(stopped["stopReason"], "deviceLost") << stopped;
  expectArmedWithWhy();
  expectTheTakeClosedWhole();
  EXPECT_EQ(reopenings(), 0u);
  jack.resume();
}

// A freeze as the soak saw them by the hundred: the take goes on. The watch
// has judged every span over the freeze once 4 s of cycles followed it.
TEST_F(APIJackRunCycleTest, AShortFreezeOfTheServerLeavesTheTakeRunning) {
  test::JackServer jack;
  recordOn(jack);
  jack.freeze();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the freeze itself
  jack.resume();
  const long long resumed = cycles();
  ASSERT_TRUE(waitUntil([&] { return cycles() > resumed + 4 * 48000 / 256; })) << server_.debugLog();
  EXPECT_TRUE(engineRunning());
  const json shown = track();
  EXPECT_EQ(shown["trackState"], 3) << shown;
  EXPECT_FALSE(shown.contains("recordingError")) << shown;
  EXPECT_EQ(logged("ran too few cycles"), 0u);
  const auto files = recordedFiles();
  ASSERT_EQ(files.size(), 1u);
  const auto size = std::filesystem::file_size(files[0]);
  EXPECT_TRUE(waitUntil([&] { return std::filesystem::file_size(files[0]) > size; }));
}

}  // namespace
}  // namespace zx4
