#include "ring_write_times.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "listener.hpp"
#include "window_clocks.hpp"

namespace zx4::bench {
namespace {

constexpr double kPeriodMicros = 1024.0 / 2.0 / 48000.0 * 1e6;  // steady clock
constexpr int kFrames = 2812;                                     // 30 s of one bus
constexpr std::uint64_t kWallStart = 1'800'000'000'000'000;

// A bus's frames over a window whose wall clock runs at `wallPerSteady` of the
// steady clock the render callback keeps: every frame waits a little before
// it is encoded and stamped, and reaches its client a few milliseconds after
// its ring write. Dated with the period the window measured, each frame's
// latency is the one it had, from the window's first frame to its last; a
// wall clock off by more than a percent voids the figures.
TEST(RingWriteTimes, DatesEveryFrameOfAWindowAtAnyWallClockRate) {
  struct Case {
    double wallPerSteady;
    bool stepped;
  };
  const Case cases[] = {{1.0, false}, {1.005, false}, {0.995, false}, {1.02, true}, {0.97, true}};
  for (const Case& clockCase : cases) {
    SCOPED_TRACE(clockCase.wallPerSteady);
    const auto wallAt = [&clockCase](double steadyMicros) {
      return kWallStart + static_cast<std::uint64_t>(steadyMicros * clockCase.wallPerSteady);
    };
    const double windowMicros = kFrames * kPeriodMicros;
    WindowClocks window;
    window.steadyOpen = WindowClocks::Steady::time_point{};
    window.steadyClose = window.steadyOpen + std::chrono::duration_cast<WindowClocks::Steady::duration>(
                                                 std::chrono::duration<double, std::micro>(windowMicros));
    window.wallOpen = wallAt(0);
    window.wallClose = wallAt(windowMicros);

    std::set<std::uint64_t> keys;
    std::vector<std::uint64_t> receipts;
    std::vector<double> steadyLatencies;
    for (int k = 0; k < kFrames; ++k) {
      const double written = k * kPeriodMicros;
      keys.insert(frameKey(wallAt(written + (k % 7) * 100.0), 0));
      steadyLatencies.push_back(3000.0 + (k % 5) * 200.0);
      receipts.push_back(wallAt(written + steadyLatencies.back()));
    }
    const RingWriteTimes writes(keys, window.wallPeriodMicros(kPeriodMicros), stampOf);

    double largestError = 0;
    int k = 0;
    for (const std::uint64_t key : keys) {
      const double expected = steadyLatencies[static_cast<std::size_t>(k)] * clockCase.wallPerSteady;
      const double measured = static_cast<double>(writes.latencyOf(key, receipts[static_cast<std::size_t>(k)]));
      largestError = std::max(largestError, std::abs(measured - expected));
      ++k;
    }
    EXPECT_LE(largestError, 2.0);
    EXPECT_EQ(writes.restarts(), 0);
    EXPECT_EQ(window.wallClockStepped(), clockCase.stepped);
  }
}

// The render thread's pace restarts later after a stall of the machine
// (frames from kRestart on are written shiftMicros later than the old pace
// says), and a stalled distribution holds a run of frames in the ring for
// heldMicros before it encodes them. Each frame's latency is still the one it
// had: the restart is not counted into every later frame, and the held run
// keeps its wait.
TEST(RingWriteTimes, DatesFramesAcrossARestartedPaceAndKeepsAStalledRunsWait) {
  struct Case {
    const char* name;
    double shiftMicros;
    double heldMicros;
    int restarts;
  };
  const Case cases[] = {{"pace restarted", 110'000.0, 0.0, 1},
                        {"run held", 0.0, 50'000.0, 0},
                        {"both", 230'000.0, 40'000.0, 1}};
  constexpr int kRestart = 1000;
  constexpr int kHeldRun = 20;
  for (const Case& stallCase : cases) {
    SCOPED_TRACE(stallCase.name);
    std::set<std::uint64_t> keys;
    std::vector<std::uint64_t> receipts;
    std::vector<double> latencies;
    for (int k = 0; k < kFrames; ++k) {
      const double written = k * kPeriodMicros + (k >= kRestart ? stallCase.shiftMicros : 0.0);
      const bool held = k >= kRestart && k < kRestart + kHeldRun;
      const double wait = (k % 7) * 100.0 + (held ? stallCase.heldMicros : 0.0);
      keys.insert(frameKey(kWallStart + static_cast<std::uint64_t>(written + wait), 0));
      latencies.push_back(wait + 3000.0);
      receipts.push_back(kWallStart + static_cast<std::uint64_t>(written + latencies.back()));
    }
    const RingWriteTimes writes(keys, kPeriodMicros, stampOf);

    double largestError = 0;
    int k = 0;
    for (const std::uint64_t key : keys) {
      const auto i = static_cast<std::size_t>(k++);
      const double measured = static_cast<double>(writes.latencyOf(key, receipts[i]));
      largestError = std::max(largestError, std::abs(measured - latencies[i]));
    }
    EXPECT_LE(largestError, 2.0);
    EXPECT_EQ(writes.restarts(), stallCase.restarts);
  }
}

}  // namespace
}  // namespace zx4::bench
