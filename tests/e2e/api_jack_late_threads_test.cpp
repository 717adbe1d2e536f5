// The zx4 binary with every thread libjack starts beginning 1.5 s late, as on
// a loaded or swapping machine: libjack gives up on a thread that has not
// reported within about a second and frees what it runs on, which killed the
// process. With no server, zx4 never calls the library; with one that stops
// and starts again while zx4 records and restarts, it stays up and every take
// is whole.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api_jack_support.hpp"

namespace zx4 {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class APIJackLateThreadsTest : public APIJackPreloadTest {
 protected:
  // The environment that makes libjack's threads late and notes each one.
  std::vector<std::string> lateThreads(std::vector<std::string> environment) const {
    environment.push_back("LD_PRELOAD=" ZX4_LATE_JACK_THREADS);
    environment.push_back("ZX4_LATE_THREAD_LOG=" + lateThreadLog_.string());
    return environment;
  }
  std::size_t lateThreadCount() const {
    std::ifstream in(lateThreadLog_);
    return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
  }
  // How often zx4 printed its start banner: once a start.
  std::size_t starts() {
    const std::string output = server_.process().output();
    const std::string banner = "Starting ZX4 server on port";
    std::size_t count = 0;
    for (auto at = output.find(banner); at != std::string::npos; at = output.find(banner, at + 1)) ++count;
    return count;
  }
  // Records track 1 on the running server until its take holds a second of
  // the sine a test client plays into input 1, then stops the server.
  void recordUntilTheServerStops(test::JackServer& jack, std::size_t filesBefore) {
    ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
    test::JackTestClient player(jack.name());
    ASSERT_TRUE(player.connected());
    ASSERT_TRUE(player.playSine(zx4Port(player, "in_1"), kSineHz, 0.5f));
    ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?trackState=3").status, 200);
    ASSERT_TRUE(waitUntil([&] {
      const auto files = recordedFiles();
      return files.size() == filesBefore + 1 && std::filesystem::file_size(files.back()) > 200000;
    })) << server_.debugLog();
    jack.stop();
    ASSERT_TRUE(waitUntil([&] { return engine()["stopReason"] == "deviceLost"; })) << server_.debugLog();
    ASSERT_TRUE(waitUntil([&] { return everyTakeClosed(); })) << server_.debugLog();
  }
  // Each writer patches its file's sizes as it closes it.
  bool everyTakeClosed() {
    const auto files = recordedFiles();
    return std::all_of(files.begin(), files.end(), [](const auto& file) { return readWav(file).sizesMatch; });
  }

  std::filesystem::path lateThreadLog_ =
      std::filesystem::temp_directory_path() / ("zx4-late-threads-" + std::to_string(::getpid()));

  void TearDown() override {
    APIJackTest::TearDown();
    std::filesystem::remove(lateThreadLog_);
  }
};

TEST_F(APIJackLateThreadsTest, WithNoServerAnIdleProcessNeverCallsTheLibrary) {
  const std::string absent = "zx4test-absent-" + std::to_string(::getpid());
  startNamed(lateThreads({"ZX4_JACK_SERVER=" + absent}));
  // The watch looks for the server several times a second; a look that
  // opened a client started a late thread and ended the process at once.
  const auto until = std::chrono::steady_clock::now() + 6s;
  while (std::chrono::steady_clock::now() < until && server_.process().running()) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(server_.process().running());
  EXPECT_EQ(server_.request("GET", "/api/health").status, 200);
  EXPECT_EQ(lateThreadCount(), 0u);
  // Nothing of libjack's: its metadata database is made by the first open.
  EXPECT_FALSE(std::filesystem::exists("/dev/shm/jack_db-" + std::to_string(::getuid())));
}

// The server stops twice under a take and comes back each time; zx4 is
// restarted between and records again on the server.
TEST_F(APIJackLateThreadsTest, ServerStopsAndStartsWhileRecordingAndRestartingLeaveEveryTakeWhole) {
  test::JackServer jack;
  ASSERT_TRUE(jack.ready()) << jack.log();
  const std::string uid = "jack:" + jack.name();
  writeAudioConfig({uid, uid});
  startNamed(lateThreads({"ZX4_JACK_SERVER=" + jack.name()}), {ZX4_SUPERVISE_SCRIPT});
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  tracksOnInputs(1);

  for (std::size_t round = 0; round < 2; ++round) {
    ASSERT_NO_FATAL_FAILURE(recordUntilTheServerStops(jack, round));
    ASSERT_TRUE(jack.restart()) << jack.log();
    ASSERT_TRUE(waitUntil([&] { return jackDevice(jack).has_value(); })) << server_.debugLog();
    ASSERT_EQ(server_.request("POST", "/api/engine/restart").status, 202);
    ASSERT_TRUE(server_.awaitRestartBySupervisor(60s, static_cast<int>(round) + 1)) << server_.process().output();
  }
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << server_.debugLog();
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?trackState=3").status, 200);
  ASSERT_TRUE(waitUntil([&] { return recordedFiles().size() == 3; })) << server_.debugLog();
  ASSERT_EQ(server_.request("POST", "/api/recording/stop/1").status, 200);
  ASSERT_TRUE(waitUntil([&] { return everyTakeClosed(); })) << server_.debugLog();

  // libjack's threads were late all along, and no process died: one start
  // for the first and one for each restart asked.
  EXPECT_GT(lateThreadCount(), 0u);
  EXPECT_EQ(starts(), 3u) << server_.process().output();
  EXPECT_TRUE(server_.process().running());
  const auto files = recordedFiles();
  for (std::size_t i = 0; i < 2; ++i) {
    const WAV take = readWav(files[i]);
    EXPECT_TRUE(take.sizesMatch) << files[i];
    const auto first = std::find_if(take.samples.begin(), take.samples.end(),
                                    [](double s) { return std::abs(s) > 0.01; });
    ASSERT_NE(first, take.samples.end()) << files[i];
    const std::vector<double> sine(first, take.samples.end());
    EXPECT_GT(sine.size(), 48000u / 2) << files[i];
    EXPECT_NEAR(*std::max_element(sine.begin(), sine.end()), 0.5, 0.01) << files[i];
  }
}

// The server stops while the engine's client starts: its client has opened
// and its activation waits for a late thread. libjack then writes to a
// socket whose server is gone, which must not end the process, and a client
// of no server is never a run: the engine ends stopped, saying why, and
// starts on the server once it is back.
TEST_F(APIJackLateThreadsTest, AServerStoppedWhileTheEngineStartsLeavesItStoppedAndTheProcessUp) {
  test::JackServer jack;
  ASSERT_TRUE(jack.ready()) << jack.log();
  jack.stop();
  const std::string uid = "jack:" + jack.name();
  writeAudioConfig({uid, uid});
  // Late enough that the stop below always finds the activation waiting.
  startNamed(lateThreads({"ZX4_JACK_SERVER=" + jack.name(), "ZX4_LATE_THREAD_MS=4000"}));
  ASSERT_TRUE(jack.restart()) << jack.log();
  ASSERT_TRUE(waitUntil([&] { return engine()["starting"] == true; })) << server_.debugLog();
  // Two more of libjack's threads: the engine's client has opened (its
  // notification thread), and its activation's thread or the watch's
  // reopening has begun, each 4 s late.
  const std::size_t before = lateThreadCount();
  ASSERT_TRUE(waitUntil([&] { return lateThreadCount() >= before + 2; })) << server_.debugLog();
  jack.stop();

  ASSERT_TRUE(waitUntil([&] {
    const json state = engine();
    return state["starting"] == false && state["running"] == false;
  })) << engine() << server_.debugLog();
  EXPECT_TRUE(engine()["stopDetail"].is_string()) << engine();
  EXPECT_TRUE(server_.process().running()) << server_.process().output();

  // Back without a restart, whichever way the start ended.
  ASSERT_TRUE(jack.restart()) << jack.log();
  ASSERT_TRUE(waitUntil([&] { return engineRunning(); })) << engine() << server_.debugLog();
}

}  // namespace
}  // namespace zx4
