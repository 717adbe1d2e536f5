/*
 * Checks how the render state and the track table are gathered into a MeteringSnapshot or an
 * EngineDiagnostics. A test stores raw values into the atomics of the render state, bundles them
 * with fixed inputs through sources(), and compares what the builder returns. Levels are converted
 * from linear to decibels on the way, and silence remains minus infinity at this stage. Meters are
 * filled for a running engine, whereas counters and the window are carried over for a stopped one
 * too.
 */
#include "engine/status/metering_snapshot_builder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/render_state_wrapper.hpp"
#include "render/track_slots.hpp"

namespace zx4 {
namespace {

// The tests store and read on one thread, so no stronger ordering is needed.
constexpr auto relaxed = std::memory_order_relaxed;
constexpr float kSilentLevel = -std::numeric_limits<float>::infinity();

class MeteringSnapshotBuilderTest : public testing::Test {
 protected:
  // The fixed inputs are a configured rate of 48000, a buffer of 256 frames and a process CPU
  // share of 42%, which the tests expect to find again in the results.
  MeteringSources sources(bool running) {
    return MeteringSources{bridge, running, 48000, 256, tracks, 42.0, window, health};
  }

  render::RenderState& state() { return *bridge.state(); }

  // Ids 1 to 256 belong to slots 0 to 255. An id beyond that, such as 300, enters the table but
  // gets no slot. The check also keeps id 0 from wrapping round in id - 1u.
  void addTrack(std::uint16_t id) {
    Track track;
    track.id = id;
    tracks[id] = track;
    if (id >= 1 && id <= 256) render::Track_createWithId(bridge.bookkeeping(), id - 1u);
  }

  render::RenderStateWrapper bridge;
  std::map<std::uint16_t, Track> tracks;
  // The groups are jitter, gaps, xruns and render errors, each over 5 s, 1 min, 5 min and the
  // whole run.
  DiagnosticsSnapshot window{{1.5, 1.5, 1.5, 1.5}, {}, {0, 2, 2, 2}, {}};
  HealthVerdict health = HealthVerdict::stopped();
};

// Two input channels and an active track are set up on purpose, so the empty lists come from the
// engine being stopped and not from a lack of data.
TEST_F(MeteringSnapshotBuilderTest, AStoppedEngineHasCountersAndWindowButNoMeters) {
  state().inputChannelCount.store(2, relaxed);
  state().callbackCount.store(99, relaxed);
  addTrack(1);
  const MeteringSnapshot snapshot = buildMeteringSnapshot(sources(false));
  EXPECT_TRUE(snapshot.inputs.empty());
  EXPECT_TRUE(snapshot.outputs.empty());
  EXPECT_TRUE(snapshot.tracks.empty());
  EXPECT_TRUE(snapshot.buses.empty());
  EXPECT_EQ(snapshot.callbackCount, 99u);
  EXPECT_EQ(snapshot.windowed, window);
  EXPECT_EQ(snapshot.processCpuPercent, 42.0);
  EXPECT_EQ(snapshot.health, HealthVerdict::stopped());
}

// The channel counts decide how many entries appear. The conversion is 20 * log10(x): 0.5 gives
// -6.02, 0.1 gives -20 and 1.0 gives 0.
TEST_F(MeteringSnapshotBuilderTest, ChannelsAreMeteredInDecibels) {
  state().inputChannelCount.store(2, relaxed);
  state().outputChannelCount.store(1, relaxed);
  state().inputPeak[0].store(0.0f, relaxed);
  state().inputRMS[0].store(0.5f, relaxed);
  state().inputPeak[1].store(1.0f, relaxed);
  state().outputPeak[0].store(0.1f, relaxed);
  const MeteringSnapshot snapshot = buildMeteringSnapshot(sources(true));
  ASSERT_EQ(snapshot.inputs.size(), 2u);
  ASSERT_EQ(snapshot.outputs.size(), 1u);
  EXPECT_EQ(snapshot.inputs[0].peakDB, kSilentLevel);
  EXPECT_FLOAT_EQ(snapshot.inputs[0].rmsDB, -6.0206f);
  EXPECT_EQ(snapshot.inputs[1].channel, 1);
  EXPECT_EQ(snapshot.inputs[1].peakDB, 0.0f);
  EXPECT_FLOAT_EQ(snapshot.outputs[0].peakDB, -20.0f);
}

// Before a callback the budget uses the configured 256 frames, 256 / 48 = 5.33 ms. Once 512 frames
// have been delivered it is 10.67 ms, and requestedBufferSize still reports 256.
TEST_F(MeteringSnapshotBuilderTest, BudgetFollowsTheFramesOfTheLastCallback) {
  EXPECT_NEAR(buildMeteringSnapshot(sources(true)).budgetMs, 5.3333333, 1e-6);
  state().lastInNumberFrames.store(512, relaxed);
  const MeteringSnapshot snapshot = buildMeteringSnapshot(sources(true));
  EXPECT_NEAR(snapshot.budgetMs, 10.6666667, 1e-6);
  EXPECT_EQ(snapshot.actualFramesPerCallback, 512u);
  EXPECT_EQ(snapshot.requestedBufferSize, 256u);
  // The configured rate is still 48000, so a budget of zero shows that the rate of the render
  // state is the one that counts.
  state().sampleRate.store(0.0f, relaxed);
  EXPECT_EQ(buildMeteringSnapshot(sources(true)).budgetMs, 0.0);
}

// Two of the four tracks are reported. Track 300 lies beyond the slots and track 9 has an inactive
// slot, while 5 and 2 come out as 2 and 5 although they were added the other way round.
TEST_F(MeteringSnapshotBuilderTest, TracksOfActiveSlotsInAscendingIdOrder) {
  addTrack(300);
  addTrack(5);
  addTrack(2);
  Track unslotted;
  unslotted.id = 9;  // in the table, but its slot is not active
  tracks[9] = unslotted;
  // Slot 4 belongs to track id 5.
  render::TrackSlotState& five = state().tracks[4];
  five.gatePhase.store(3, relaxed);
  five.recordedSamples.store(48000, relaxed);
  five.trackState.store(2, relaxed);
  tracks[5].trackState = 2;  // the table holds the state clients are shown
  five.peak.store(0.5f, relaxed);
  five.clipDetected.store(true, relaxed);
  five.thresholdExceeded.store(true, relaxed);

  const MeteringSnapshot snapshot = buildMeteringSnapshot(sources(true));
  ASSERT_EQ(snapshot.tracks.size(), 2u);
  EXPECT_EQ(snapshot.tracks[0].trackId, 2);
  EXPECT_EQ(snapshot.tracks[0].gateState, "idle");
  EXPECT_EQ(snapshot.tracks[0].peakDB, kSilentLevel);
  const TrackMetering& t = snapshot.tracks[1];
  EXPECT_EQ(t.trackId, 5);
  EXPECT_EQ(t.gateState, "release");
  // 48000 recorded samples at 48000 per second make one second.
  EXPECT_EQ(t.recordingDurationSeconds, 1.0f);
  EXPECT_EQ(t.trackState, 2u);
  EXPECT_FLOAT_EQ(t.peakDB, -6.0206f);
  EXPECT_TRUE(t.clip);
  EXPECT_TRUE(t.thresholdExceeded);
  // The builder leaves the ballistics empty; MeteringProcessor fills them in a later step.
  EXPECT_FALSE(t.ppmDB.has_value());
  EXPECT_FALSE(t.peakHoldDB.has_value());
}

// The render rate of 44100 replaces the configured 48000, so 441 frames take exactly 10 ms. Jitter
// is stored in nanoseconds and reported in milliseconds: 2,500,000 becomes 2.5.
TEST_F(MeteringSnapshotBuilderTest, DiagnosticsCarryTheRenderRateAndTheRenderErrors) {
  state().sampleRate.store(44100.0f, relaxed);
  state().lastInNumberFrames.store(441, relaxed);
  state().audioUnitRenderErrorCount.store(3, relaxed);
  state().lastAudioUnitRenderError.store(-50, relaxed);
  state().maxCallbackJitterNs.store(2'500'000, relaxed);
  const EngineDiagnostics diagnostics = buildEngineDiagnostics(sources(true));
  EXPECT_TRUE(diagnostics.running);
  EXPECT_EQ(diagnostics.sampleRate, 44100.0);
  EXPECT_NEAR(diagnostics.budgetMs, 10.0, 1e-9);
  EXPECT_EQ(diagnostics.audioUnitRenderErrorCount, 3u);
  EXPECT_EQ(diagnostics.lastAudioUnitRenderError, -50);
  EXPECT_EQ(diagnostics.maxCallbackJitterMs, 2.5);
  EXPECT_EQ(diagnostics.windowed, window);
  EXPECT_EQ(diagnostics.processCpuPercent, 42.0);
}

// The second argument is a track id and not a slot index: id 1 reads slot 0. Ids 0 and 300 have no
// slot and must give 0 instead of reading beyond the array.
TEST(RenderTrackState, IsZeroOutsideTheSlots) {
  render::RenderStateWrapper bridge;
  render::Track_createWithId(bridge.bookkeeping(), 0);
  bridge.state()->tracks[0].trackState.store(1, relaxed);
  EXPECT_EQ(renderTrackState(*bridge.state(), 1), 1u);
  EXPECT_EQ(renderTrackState(*bridge.state(), 0), 0u);
  EXPECT_EQ(renderTrackState(*bridge.state(), 300), 0u);
}

}  // namespace
}  // namespace zx4
