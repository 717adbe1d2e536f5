// The control side's line to the callback's counters: it reads them through
// a view that can only load, and each reset clears its own counters and
// leaves the rest as they were.

#include <gtest/gtest.h>

#include <type_traits>

#include "render/render_state_view.hpp"
#include "render/render_timing.hpp"
#include "render_fixture.hpp"

namespace zx4::render {
namespace {

// Every counter the view reads, with a value of its own.
void setEveryCounter(RenderState& state) {
  // 12.5 has an exact binary form, so it still matches under the plain == of Reading.
  state.cpuUsagePercent = 12.5f;
  state.lastCallbackDurationNs = 1;
  state.maxCallbackDurationNs = 2;
  state.budgetOverrunCount = 3;
  state.maxCallbackJitterNs = 4;
  state.sampleTimeGapCount = 5;
  state.xrunCount = 6;
  state.audioUnitRenderErrorCount = 7;
  state.lastAudioUnitRenderError = -8;
  state.memoryUsedBytes = 9;
  state.memoryPeakBytes = 10;
}

// A snapshot in plain values, so one defaulted == compares every field. read() and the case table
// both fill it by position, so the field order must match theirs.
struct Reading {
  float cpu;
  std::uint64_t last, max;
  std::uint32_t overruns;
  std::uint64_t jitter;
  std::uint32_t gaps, xruns, errors;
  std::int32_t lastError;
  std::uint64_t used, peak;
  bool operator==(const Reading&) const = default;
};

Reading read(const RenderStateView& view) {
  return {view.cpuUsagePercent(), view.lastCallbackDurationNs(), view.maxCallbackDurationNs(),
          view.budgetOverrunCount(), view.maxCallbackJitterNs(), view.sampleTimeGapCount(),
          view.xrunCount(), view.audioUnitRenderErrorCount(), view.lastAudioUnitRenderError(),
          view.memoryUsedBytes(), view.memoryPeakBytes()};
}

static_assert(!std::is_assignable_v<RenderState&, const RenderStateView&>);
static_assert(std::is_trivially_copyable_v<RenderStateView>, "a view is passed by value");

TEST(RenderStateView, EachResetClearsItsOwnCountersAndNoOther) {
  struct Case {
    void (*reset)(RenderState*);
    Reading expected;
  };
  // The row without a reset shows that the view reads back what was set. The performance reset
  // zeroes the longest duration, the overruns and the memory peak. The diagnostic reset zeroes
  // everything from the longest duration to the last error and keeps both memory values.
  const Case cases[] = {
      {nullptr, {12.5f, 1, 2, 3, 4, 5, 6, 7, -8, 9, 10}},
      {RenderState_resetPerformanceCounters, {12.5f, 1, 0, 0, 4, 5, 6, 7, -8, 9, 0}},
      {RenderState_resetDiagnosticCounters, {12.5f, 1, 0, 0, 0, 0, 0, 0, 0, 9, 10}},
  };
  for (const Case& c : cases) {
    // A fresh block for each case keeps one reset from hiding what the next one does.
    testing::RenderFixture fixture;
    setEveryCounter(*fixture.state());
    if (c.reset != nullptr) c.reset(fixture.state());
    EXPECT_TRUE(read(RenderStateView(*fixture.state())) == c.expected);
  }
}

TEST(RenderStateView, ReadsATrackSlotsMetersOnlyWhileItIsActive) {
  testing::RenderFixture fixture;
  // The meters hold values before the slot is active, so the empty result below comes from the
  // flag and not from silence.
  fixture->tracks[3].peak = 0.5f;
  fixture->tracks[3].rms = 0.25f;
  const RenderStateView view(*fixture.state());
  EXPECT_FALSE(view.trackMeters(3).has_value());
  EXPECT_FALSE(view.trackMeters(kMaxTracks).has_value());

  fixture->tracks[3].active = true;
  fixture->activeTrackCount = 1;
  // The view was made before the slot became active, so it must load from the block at each call
  // and not keep a copy.
  ASSERT_TRUE(view.trackMeters(3).has_value());
  EXPECT_EQ(view.trackMeters(3)->peak, 0.5f);
  EXPECT_EQ(view.trackMeters(3)->rms, 0.25f);
  EXPECT_EQ(view.activeTrackCount(), 1u);
}

}  // namespace
}  // namespace zx4::render
