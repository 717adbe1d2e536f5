/*
 * Feeds DiagnosticsWindow with jitter values and running counter totals on a hand-moved clock and
 * checks the figures over 5 s, 1 min, 5 min and all time. The window turns each total into a delta
 * from the previous push, so a test pushes totals, not increments. Samples leave by age or by
 * number, while the all-time figures keep what they contributed.
 */
#include "engine/health/diagnostics_window.hpp"

#include <gtest/gtest.h>

namespace zx4 {
namespace {

// A window on a clock the test moves by hand.
class DiagnosticsWindowTest : public testing::Test {
 protected:
  std::uint64_t nowMs = 1'000'000;
  DiagnosticsWindow window{[this] { return nowMs; }};
};

TEST_F(DiagnosticsWindowTest, ASinglePushFillsEveryWindow) {
  // The arguments are the jitter, then the totals of gaps, xruns and render errors.
  window.push(1.5, 0, 2, 0);
  const DiagnosticsSnapshot snapshot = window.snapshot();
  EXPECT_EQ(snapshot.jitter, (WindowedMetric{1.5, 1.5, 1.5, 1.5}));
  EXPECT_EQ(snapshot.xruns, (WindowedCount{2, 2, 2, 2}));
  EXPECT_EQ(snapshot.gaps, (WindowedCount{}));
  EXPECT_EQ(snapshot.renderErrors, (WindowedCount{}));
}

// The deltas are 5, 0, 2 and 3: a total below the previous one means the counter restarted, so it
// counts whole instead of giving 3 - 7. The sum is 10.
TEST_F(DiagnosticsWindowTest, CumulativeCountersBecomeDeltasAndARestartCountsWhole) {
  for (const std::uint32_t cumulative : {5u, 5u, 7u, 3u}) {
    window.push(0, cumulative, 0, 0);
    nowMs += 10;
  }
  EXPECT_EQ(window.snapshot().gaps, (WindowedCount{10, 10, 10, 10}));
}

TEST_F(DiagnosticsWindowTest, ASampleExactlyAsOldAsAWindowStillCounts) {
  window.push(4.0, 0, 1, 0);
  nowMs += 5000;
  window.push(0.5, 0, 1, 0);
  EXPECT_EQ(window.snapshot().xruns.s5, 1u);
  EXPECT_EQ(window.snapshot().jitter.s5, 4.0);

  nowMs += 1;  // the first sample is now 5001 ms old
  window.push(0.25, 0, 1, 0);
  EXPECT_EQ(window.snapshot().xruns.s5, 0u);
  EXPECT_EQ(window.snapshot().jitter.s5, 0.5);
  EXPECT_EQ(window.snapshot().xruns.m1, 1u);
  EXPECT_EQ(window.snapshot().jitter.m1, 4.0);
}

TEST_F(DiagnosticsWindowTest, OldSamplesLeaveButTheTotalsAndTheLargestJitterStay) {
  window.push(9.0, 0, 3, 1);
  nowMs += 300'001;
  // The totals have not moved since the first push, so this sample adds 0 to the recent windows.
  window.push(1.0, 0, 3, 1);
  EXPECT_EQ(window.sampleCount(), 1u);
  const DiagnosticsSnapshot snapshot = window.snapshot();
  EXPECT_EQ(snapshot.jitter, (WindowedMetric{1.0, 1.0, 1.0, 9.0}));
  EXPECT_EQ(snapshot.xruns, (WindowedCount{0, 0, 0, 3}));
  EXPECT_EQ(snapshot.renderErrors, (WindowedCount{0, 0, 0, 1}));
}

TEST_F(DiagnosticsWindowTest, KeepsAtMostNineThousandSamplesDroppingTheOldest) {
  for (std::uint32_t i = 0; i < DiagnosticsWindow::kMaxSamples + 100; ++i) {
    window.push(0, 0, i, 0);  // one xrun per push
    nowMs += 1;
  }
  EXPECT_EQ(window.sampleCount(), DiagnosticsWindow::kMaxSamples);
  EXPECT_EQ(window.snapshot().xruns.m5, DiagnosticsWindow::kMaxSamples);
  // Totals run from 0, so the first push adds nothing and the last brings the all-time count to
  // kMaxSamples + 99.
  EXPECT_EQ(window.snapshot().xruns.all, DiagnosticsWindow::kMaxSamples + 99);
}

TEST_F(DiagnosticsWindowTest, ResetZeroesEverythingUntilTheNextPush) {
  window.push(2.0, 4, 4, 4);
  window.reset();
  EXPECT_EQ(window.snapshot(), DiagnosticsSnapshot{});
  EXPECT_EQ(window.sampleCount(), 0u);
  window.push(0.5, 1, 0, 0);  // counted from zero again
  EXPECT_EQ(window.snapshot().gaps.all, 1u);
  EXPECT_EQ(window.snapshot().jitter.all, 0.5);
}

}  // namespace
}  // namespace zx4
