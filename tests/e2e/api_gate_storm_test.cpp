// A gate storm through the real binary: 64 gated tracks hear 20 ms bursts
// every 50 ms, about 1,280 gate openings a second, far past the takes the
// machine starts, with the server on two cores beside two busy loops. The
// gate takes fall behind; the operator does not: arming the tracks one by
// one, reading the track list and setting a gated track idle are answered
// as they are on a quiet machine, give or take the busy cores.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api_recording_support.hpp"

namespace zx4 {
namespace {

using namespace std::chrono_literals;

constexpr int kStormTracks = 64;

double elapsedMs(std::chrono::steady_clock::time_point then) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - then).count();
}

// The first two cores this process may run on (one where it has only one).
cpu_set_t twoCores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ::sched_getaffinity(0, sizeof allowed, &allowed);
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &chosen);
      ++taken;
    }
  }
  return chosen;
}

// Two threads that spin on `cores` for as long as they live.
class BusyLoops {
 public:
  explicit BusyLoops(const cpu_set_t& cores) {
    for (int loop = 0; loop < 2; ++loop) {
      loops_.emplace_back([this, cores] {
        ::pthread_setaffinity_np(::pthread_self(), sizeof cores, &cores);
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~BusyLoops() {
    stop_.store(true);
    for (auto& loop : loops_) loop.join();
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> loops_;
};

// What the debug log gained since the last look, read from where that look
// ended: the storm's log grows by megabytes.
class LogFollower {
 public:
  explicit LogFollower(std::filesystem::path path) : path_(std::move(path)) {}
  bool saw(const std::string& text) {
    std::ifstream file(path_, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(read_));
    std::string added((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Kept back: the tail of a line still being written.
    const std::size_t whole = added.rfind('\n') == std::string::npos ? 0 : added.rfind('\n') + 1;
    read_ += whole;
    return added.substr(0, whole).find(text) != std::string::npos;
  }

 private:
  std::filesystem::path path_;
  std::size_t read_ = 0;
};

class APIGateStormTest : public APIRecordingTest {
 protected:
  // The bounds are on the CPU and the answer turn: each arm is answered once
  // the tracks file is synced, which a busy disk alone could make last. The
  // takes stay on disk, where the storm's starts fall behind.
  APIGateStormTest() : APIRecordingTest(test::APIServer::Home::inMemory) { folder_ = takes_.path(); }

  // The server ends before the takes' folder goes.
  void TearDown() override { server_.stop(); }

  test::TemporaryFolder takes_{"zx4-storm-takes"};

  void SetUp() override {
    APIRecordingTest::SetUp();
    if (IsSkipped()) return;
    GlobalSettingsFile settings;
    settings.settings.recording.attackTimeMs = 0.0f;
    settings.settings.recording.releaseTimeMs = 10.0f;
    writeGlobalSettings(settings);
    std::string signals;
    for (int input = 0; input < kStormTracks; ++input) {
      signals += std::string(input ? "," : "") +
                 R"({"type": "burst", "levelDb": -6, "frequency": 440, "onSeconds": 0.02, "offSeconds": 0.03})";
    }
    std::ofstream(server_.home() / "devices.json")
        << R"({"devices": [{"name": "ZX4 Virtual Interface", "manufacturer": "ZX4", "uid": "ZX4VirtualInterface",)"
           R"( "inputs": [64], "outputs": [2], "signals": [)" + signals + "]}]}";
  }

  // The server is started on two cores of its own, which the busy loops
  // then share with it.
  bool startOnTwoCores(const cpu_set_t& cores) {
    cpu_set_t own;
    ::pthread_getaffinity_np(::pthread_self(), sizeof own, &own);
    ::pthread_setaffinity_np(::pthread_self(), sizeof cores, &cores);
    const bool started =
        server_.start({.environment = {"ZX4_SIM_DEVICES=" + (server_.home() / "devices.json").string()}});
    ::pthread_setaffinity_np(::pthread_self(), sizeof own, &own);
    return started;
  }

  void createGatedTracks() {
    createTracks(kStormTracks);
    ASSERT_EQ(server_.request("POST", "/api/hw-labels/detect?mode=replace").status, 201);
    ASSERT_EQ(server_.request("PATCH", "/api/tracks/one-to-one").status, 200);
  }

  // The time `target` takes to answer `method`, with the status it expected.
  double timed(const std::string& method, const std::string& target) {
    const auto began = std::chrono::steady_clock::now();
    const auto answer = server_.request(method, target);
    const double took = elapsedMs(began);
    EXPECT_EQ(answer.status, 200) << method << " " << target << ": " << answer.body.substr(0, 200);
    return took;
  }
};

TEST_F(APIGateStormTest, TheOperatorIsServedPromptlyWhileSixtyFourGatesOpenFarPastWhatTheTakesKeepUpWith) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "answer times are measured in builds without sanitizers";
#endif
  const cpu_set_t cores = twoCores();
  ASSERT_TRUE(startOnTwoCores(cores));
  createGatedTracks();
  LogFollower log(server_.home() / "debug.log");
  BusyLoops busy(cores);

  // Each arm starts its gate: the storm grows with every track armed.
  const auto armingBegan = std::chrono::steady_clock::now();
  for (int id = 1; id <= kStormTracks; ++id) timed("PATCH", "/api/tracks/" + std::to_string(id) + "?trackState=1");
  const double arming = elapsedMs(armingBegan);

  std::vector<double> reads;
  for (int read = 0; read < 20; ++read) reads.push_back(timed("GET", "/api/tracks"));
  std::sort(reads.begin(), reads.end());

  // Past the bound: the starts have fallen so far behind that the ring no
  // longer holds a passage they were to record.
  ASSERT_TRUE(waitUntil([&] { return log.saw("Samples lost before the writer caught up"); }, 180s));
  std::vector<double> idles;
  for (int id = 1; id <= 3; ++id) idles.push_back(timed("PATCH", "/api/tracks/" + std::to_string(id) + "?trackState=0"));

  std::printf("arming %.0f ms; reads p50 %.0f ms, longest %.0f ms; idle %.0f, %.0f, %.0f ms\n", arming,
              reads[reads.size() / 2], reads.back(), idles[0], idles[1], idles[2]);
  // Generous for two busy cores, which other tests may share: arming takes
  // 1.3 s beside the busy loops alone and 2.3 s beside a disk-syncing writer
  // too. Before the gates had a lane of their own, it took 17 s beside the
  // busy loops, a read 0.35 s (p50) and setting a track idle 4.5-6 s each
  // time. Medians, since one request on a loaded machine may wait for the
  // cores whatever the server does.
  EXPECT_LT(arming, 10'000.0) << "arming " << kStormTracks << " tracks one by one";
  EXPECT_LT(reads[reads.size() / 2], 250.0) << "median read, longest " << reads.back() << " ms";
  std::vector<double> sortedIdles = idles;
  std::sort(sortedIdles.begin(), sortedIdles.end());
  EXPECT_LT(sortedIdles[1], 2'000.0) << "the median of setting three gated tracks idle";
  for (int id = 1; id <= 3; ++id) {
    EXPECT_EQ(nlohmann::json::parse(server_.request("GET", "/api/tracks/" + std::to_string(id)).body)["trackState"], 0);
  }
}

}  // namespace
}  // namespace zx4
