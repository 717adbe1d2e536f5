#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "render/render_grace.hpp"
#include "render/track_processing.hpp"
#include "render/track_slots.hpp"
#include "render_fixture.hpp"

namespace zx4::render {
namespace {

using testing::RenderFixture;

constexpr std::uint32_t kFrames = 512;

TEST(TrackSlots, NewBlockHasEveryTrackSlotFree) {
  RenderFixture fixture;
  EXPECT_EQ(fixture->activeTrackCount.load(), 0);
  for (const auto& track : fixture->tracks) {
    EXPECT_FALSE(track.active.load());
    EXPECT_EQ(track.hwInputIndex.load(), -1);
    EXPECT_EQ(track.threshold.load(), 0.01f);
  }
}

TEST(TrackSlots, CreateTakesTheLowestFreeSlot) {
  RenderFixture fixture;
  for (int slot = 0; slot < 256; ++slot) ASSERT_EQ(Track_create(fixture.bookkeeping()), slot);
  EXPECT_EQ(Track_create(fixture.bookkeeping()), -1);
  EXPECT_EQ(fixture->activeTrackCount.load(), 256);

  EXPECT_TRUE(Track_delete(fixture.bookkeeping(), 7));
  EXPECT_FALSE(Track_delete(fixture.bookkeeping(), 7));
  EXPECT_EQ(fixture->activeTrackCount.load(), 255);
  EXPECT_EQ(Track_create(fixture.bookkeeping()), 7);
}

TEST(TrackSlots, CreateWithIdRefusesOutOfRangeAndTakenSlots) {
  RenderFixture fixture;
  EXPECT_FALSE(Track_createWithId(fixture.bookkeeping(), 256));
  EXPECT_TRUE(Track_createWithId(fixture.bookkeeping(), 41));
  EXPECT_FALSE(Track_createWithId(fixture.bookkeeping(), 41));
  EXPECT_EQ(fixture->tracks[41].trackId, 41);
  EXPECT_EQ(Track_getState(fixture.state(), 300), TrackRecordingState::idle);
  EXPECT_FALSE(Track_isRecording(fixture.state(), 300));
}

TEST(TrackSlots, CreateResetsAReusedSlotAndItsGateEvents) {
  RenderFixture fixture;
  ASSERT_TRUE(Track_createWithId(fixture.bookkeeping(), 3));
  TrackSlotState& track = fixture->tracks[3];
  track.gain.store(4.0f);
  track.hwInputIndex.store(9);
  track.peak.store(0.8f);
  track.recordingJustStarted.store(true);
  track.recordingJustStopped.store(true);
  Track_delete(fixture.bookkeeping(), 3);

  ASSERT_TRUE(Track_createWithId(fixture.bookkeeping(), 3));
  EXPECT_EQ(track.gain.load(), 1.0f);
  EXPECT_EQ(track.hwInputIndex.load(), -1);
  EXPECT_EQ(track.peak.load(), 0.0f);
  EXPECT_EQ(track.attackTimeSamples.load(), 960u);
  EXPECT_EQ(track.releaseTimeSamples.load(), 24000u);
  EXPECT_FALSE(Track_takeRecordingJustStarted(fixture.state(), 3));
  EXPECT_FALSE(Track_takeRecordingJustStopped(fixture.state(), 3));
}

TEST(TrackSlots, DeletingARecordingTrackEndsItAtOnce) {
  RenderFixture fixture;
  Track_createWithId(fixture.bookkeeping(), 5);
  fixture->tracks[5].trackState.store(TrackRecordingState::recording);
  EXPECT_TRUE(Track_isRecording(fixture.state(), 5));
  Track_delete(fixture.bookkeeping(), 5);
  EXPECT_FALSE(Track_isRecording(fixture.state(), 5));
  EXPECT_EQ(Track_getState(fixture.state(), 5), TrackRecordingState::idle);
}

class Gate : public ::testing::Test {
 protected:
  Gate() {
    Track_createWithId(fixture.bookkeeping(), 0);
  }
  TrackSlotState& track() { return fixture->tracks[0]; }

  // One buffer whose peak is `peak`.
  void buffer(float peak) {
    std::fill_n(track().buffer, kFrames, 0.0f);
    track().buffer[kFrames / 2] = peak;
    processTrack(track(), kFrames);
  }

  // One buffer through the gate and into the ring, as a callback runs it.
  void step(float peak) {
    buffer(peak);
    writeTrackToRingBuffer(track(), kFrames);
  }

  void attachRing() {
    ring_ = ringbuffer_create(1 << 16);
    Track_setRingBuffer(fixture.bookkeeping(), 0, ring_);
  }

  // Armed with a ring: the gate opens with the first loud buffer and closes
  // once `releaseSamples` of quiet have passed.
  void armWithoutAttack(std::uint32_t releaseSamples) {
    attachRing();
    track().attackTimeSamples.store(0);
    track().releaseTimeSamples.store(releaseSamples);
    track().trackState.store(TrackRecordingState::armed);
  }

  ~Gate() override {
    if (ring_ == nullptr) return;
    Track_setRingBuffer(fixture.bookkeeping(), 0, nullptr);
    ringbuffer_destroy(ring_);
  }

  RenderFixture fixture;
  RingBufferSPMC* ring_ = nullptr;
};

TEST_F(Gate, ArmedTrackOpensAfterTheAttackTime) {
  track().trackState.store(TrackRecordingState::armed);
  buffer(0.5f);
  EXPECT_EQ(track().gatePhase.load(), GatePhase::attack);
  EXPECT_EQ(track().attackTimerSamples.load(), 512u);
  EXPECT_TRUE(track().thresholdExceeded.load());

  buffer(0.001f);  // a quiet buffer in between starts the attack again
  EXPECT_EQ(track().gatePhase.load(), GatePhase::idle);
  EXPECT_EQ(track().attackTimerSamples.load(), 0u);

  buffer(0.5f);
  buffer(0.5f);
  EXPECT_EQ(track().trackState.load(), TrackRecordingState::recording);
  EXPECT_EQ(track().gatePhase.load(), GatePhase::recording);
  EXPECT_EQ(track().recordedSamples.load(), 0u);
  EXPECT_TRUE(Track_takeRecordingJustStarted(fixture.state(), 0));
  EXPECT_FALSE(Track_takeRecordingJustStarted(fixture.state(), 0));
}

TEST_F(Gate, AnOpeningCarriesTheRingPositionWhereItsAttackBegan) {
  attachRing();
  track().trackState.store(TrackRecordingState::armed);  // an attack of 960 samples: two buffers
  step(0.001f);
  step(0.5f);
  step(0.001f);  // that attack was cut short
  step(0.5f);    // this one begins at 3 x 512 and opens the gate with the next buffer
  EXPECT_FALSE(Track_takeGateOpening(fixture.state(), 0).opened);
  step(0.5f);
  const GateOpening opening = Track_takeGateOpening(fixture.state(), 0);
  EXPECT_TRUE(opening.opened);
  EXPECT_EQ(opening.onsetPosition, 3u * kFrames);
  EXPECT_FALSE(Track_takeGateOpening(fixture.state(), 0).opened);
}

// The take the heartbeat starts for an opening runs through the openings
// that follow before it looks again, so it begins at the oldest of them.
TEST_F(Gate, AnOpeningNotYetTakenKeepsItsPositionThroughTheNextOnes) {
  armWithoutAttack(kFrames);
  step(0.001f);
  step(0.5f);    // opens at 512
  step(0.001f);  // releases
  step(0.5f);    // opens at 3 x 512
  GateOpening opening = Track_takeGateOpening(fixture.state(), 0);
  EXPECT_TRUE(opening.opened);
  EXPECT_EQ(opening.onsetPosition, 1u * kFrames);

  step(0.001f);
  step(0.5f);  // opens at 5 x 512
  opening = Track_takeGateOpening(fixture.state(), 0);
  EXPECT_TRUE(opening.opened);
  EXPECT_EQ(opening.onsetPosition, 5u * kFrames);
}

TEST_F(Gate, AnOpeningWhoseAttackBeganWithoutARingIsPlacedAtItsOwnBuffer) {
  track().trackState.store(TrackRecordingState::armed);
  buffer(0.5f);  // the attack begins while no ring is attached
  attachRing();
  step(0.5f);
  EXPECT_EQ(Track_takeGateOpening(fixture.state(), 0).onsetPosition, 0u);

  Track_setRingBuffer(fixture.bookkeeping(), 0, nullptr);  // no ring at all: no position
  track().trackState.store(TrackRecordingState::armed);
  buffer(0.5f);
  buffer(0.5f);
  const GateOpening opening = Track_takeGateOpening(fixture.state(), 0);
  EXPECT_TRUE(opening.opened);
  EXPECT_EQ(opening.onsetPosition, kNoRingPosition);
}

TEST_F(Gate, RecordingClosesAfterTheReleaseTimeAndRearms) {
  track().trackState.store(TrackRecordingState::recording);
  for (int i = 0; i < 46; ++i) buffer(0.001f);
  EXPECT_EQ(track().trackState.load(), TrackRecordingState::recording);
  EXPECT_EQ(track().gatePhase.load(), GatePhase::release);
  EXPECT_EQ(track().recordedSamples.load(), 46u * 512u);

  buffer(0.001f);  // 47 x 512 = 24064 reaches 24000
  EXPECT_EQ(track().trackState.load(), TrackRecordingState::armed);
  EXPECT_EQ(track().gatePhase.load(), GatePhase::idle);
  EXPECT_TRUE(Track_takeRecordingJustStopped(fixture.state(), 0));
}

// The take ends with the buffer in which the release completed: its tail
// is the take's, and the buffers after it are not.
TEST_F(Gate, ACloseCarriesTheRingPositionJustPastItsLastBuffer) {
  armWithoutAttack(2 * kFrames);
  step(0.001f);
  step(0.5f);  // opens at 512
  step(0.5f);
  step(0.001f);
  EXPECT_FALSE(Track_takeGateClosing(fixture.state(), 0).closed);
  step(0.001f);  // the release completes in the buffer at 4 x 512
  step(0.001f);
  const GateClosing closing = Track_takeGateClosing(fixture.state(), 0);
  EXPECT_TRUE(closing.closed);
  EXPECT_EQ(closing.endPosition, 5u * kFrames);
  EXPECT_EQ(closing.latestEndPosition, 5u * kFrames);
  EXPECT_FALSE(Track_takeGateClosing(fixture.state(), 0).closed);
}

// Between two looks of the heartbeat the oldest close ends the take in
// progress, and the newest ends the take of the opening in between.
TEST_F(Gate, ClosesNotYetTakenKeepTheOldestAndTheNewestEnd) {
  armWithoutAttack(kFrames);
  step(0.5f);  // opens at 0
  EXPECT_TRUE(Track_takeGateOpening(fixture.state(), 0).opened);
  step(0.001f);  // closes: ends at 2 x 512
  step(0.5f);    // opens at 2 x 512
  step(0.001f);  // closes: ends at 4 x 512
  EXPECT_EQ(Track_takeGateOpening(fixture.state(), 0).onsetPosition, 2u * kFrames);
  GateClosing closing = Track_takeGateClosing(fixture.state(), 0);
  EXPECT_TRUE(closing.closed);
  EXPECT_EQ(closing.endPosition, 2u * kFrames);
  EXPECT_EQ(closing.latestEndPosition, 4u * kFrames);

  step(0.5f);
  step(0.001f);  // ends at 6 x 512
  closing = Track_takeGateClosing(fixture.state(), 0);
  EXPECT_EQ(closing.endPosition, 6u * kFrames);
  EXPECT_EQ(closing.latestEndPosition, 6u * kFrames);
}

TEST_F(Gate, ACloseWithoutARingHasNoPosition) {
  track().releaseTimeSamples.store(kFrames);
  track().trackState.store(TrackRecordingState::recording);
  buffer(0.001f);
  const GateClosing closing = Track_takeGateClosing(fixture.state(), 0);
  EXPECT_TRUE(closing.closed);
  EXPECT_EQ(closing.endPosition, kNoRingPosition);
  EXPECT_EQ(closing.latestEndPosition, kNoRingPosition);
}

TEST_F(Gate, PeakEqualToTheThresholdNeitherOpensNorReleases) {
  track().threshold.store(0.5f);
  track().trackState.store(TrackRecordingState::armed);
  buffer(0.5f);
  EXPECT_EQ(track().gatePhase.load(), GatePhase::idle);
  track().trackState.store(TrackRecordingState::recording);
  buffer(0.5f);
  EXPECT_EQ(track().gatePhase.load(), GatePhase::recording);
  EXPECT_EQ(track().releaseTimerSamples.load(), 0u);
}

TEST_F(Gate, ManualRecordingIgnoresTheThreshold) {
  track().trackState.store(TrackRecordingState::manualRecording);
  buffer(0.0f);
  buffer(0.9f);
  EXPECT_EQ(track().gatePhase.load(), GatePhase::recording);
  EXPECT_EQ(track().recordedSamples.load(), 1024u);
  EXPECT_FALSE(Track_takeRecordingJustStarted(fixture.state(), 0));
}

TEST_F(Gate, GainIsAppliedBeforeTheGate) {
  track().gain.store(2.0f);
  track().threshold.store(0.5f);
  track().trackState.store(TrackRecordingState::armed);
  buffer(0.3f);
  EXPECT_FLOAT_EQ(track().buffer[kFrames / 2], 0.6f);
  EXPECT_TRUE(track().thresholdExceeded.load());
  EXPECT_EQ(track().gatePhase.load(), GatePhase::attack);
}

TEST_F(Gate, OnlyNonIdleTracksFeedTheirRing) {
  RingBufferSPMC* ring = ringbuffer_create(4096);
  Track_setRingBuffer(fixture.bookkeeping(), 0, ring);
  buffer(0.1f);
  writeTrackToRingBuffer(track(), kFrames);
  EXPECT_EQ(ring->writePos.load(), 0u);

  track().trackState.store(TrackRecordingState::armed);
  for (int i = 0; i < 3; ++i) {
    buffer(0.001f);
    writeTrackToRingBuffer(track(), kFrames);
  }
  EXPECT_EQ(ring->writePos.load(), 3u * kFrames);
  Track_setRingBuffer(fixture.bookkeeping(), 0, nullptr);
  ringbuffer_destroy(ring);
}

}  // namespace
}  // namespace zx4::render
