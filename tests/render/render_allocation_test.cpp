// Render callbacks never allocate: this binary counts every operator new
// while many callbacks run with tracks, gates, buses and rings active.

#include <gtest/gtest.h>

#include "render/bus_slots.hpp"
#include "render/render_grace.hpp"
#include "render/track_slots.hpp"
#include "render_fixture.hpp"
#include "support/counted_allocations.hpp"

namespace zx4::render {
namespace {

using testing::FakeInputRenderer;
using testing::OutputBuffers;
using testing::RenderFixture;

// Everything that needs memory is built before the count starts, so the count covers the render
// loop alone.
TEST(RenderAllocation, CallbacksMakeNoHeapAllocation) {
  constexpr std::uint32_t kFrames = 256;
  RenderFixture fixture;
  FakeInputRenderer unit;
  // Bursts above the threshold open and close the gates now and then.
  unit.value = [](std::uint32_t buffer, std::uint32_t frame) {
    // Channel 0 is loud in frames 0-63 of each 256-frame buffer, and channel 4 in frames 192-255,
    // where 3 + 4 is divisible by 7. Channels 1 to 3 never reach a multiple of 7 and stay quiet.
    return (frame / 64 + buffer) % 7 == 0 ? 0.5f : 0.001f;
  };
  fixture->audioUnit.store(&unit);
  fixture->inputChannelCount.store(8);
  fixture->outputChannelCount.store(4);
  fixture.allocateBusBuffers();

  RingBufferSPMC* rings[9] = {};
  for (std::uint32_t t = 0; t < 8; ++t) {
    ASSERT_TRUE(Track_createWithId(fixture.bookkeeping(), t));
    TrackSlotState& track = fixture->tracks[t];
    track.hwInputIndex.store(static_cast<std::int16_t>(t));
    track.trackState.store(t % 2 == 0 ? TrackRecordingState::armed : TrackRecordingState::manualRecording);
    track.attackTimeSamples.store(kFrames);
    track.releaseTimeSamples.store(4 * kFrames);
    rings[t] = ringbuffer_create(1 << 12);
    ringbuffer_set_consumer_active(rings[t], 0, true);
    Track_setRingBuffer(fixture.bookkeeping(), t, rings[t]);
  }
  const std::uint16_t outputs[] = {0, 1};
  for (std::uint32_t b = 0; b < 2; ++b) {
    ASSERT_TRUE(Bus_activate(fixture.bookkeeping(), b, 2));
    for (std::uint32_t t = 0; t < 8; ++t) Bus_addSource(fixture.bookkeeping(), b, t, 0.5f);
    // Track 1 gets a pan off centre, so the buses do not mix centred sources alone.
    Bus_updateSource(fixture.bookkeeping(), b, 1, false, false, 0.5f, -0.3f);
    Bus_addHwConsumer(fixture.bookkeeping(), b, 0, outputs, 2, 0);
  }
  Bus_setMasterGain(fixture.bookkeeping(), 1, 0.7f);
  rings[8] = ringbuffer_create(1 << 14);
  ringbuffer_set_consumer_active(rings[8], 0, true);
  Bus_attachWsRingBuffer(fixture.bookkeeping(), 0, rings[8]);
  Bus_recalculateProcessingOrder(fixture.bookkeeping());

  OutputBuffers out(4, kFrames);
  platform::TimeStamp stamp;
  stamp.flags = platform::TimeStamp::kSampleTimeValid;

  test::startCountingAllocations();
  for (int i = 0; i < 2000; ++i) {
    // The stamp moves on by exactly one buffer per callback, as in a stream that loses no sample.
    stamp.sampleTime += kFrames;
    fixture.render(out, kFrames, &stamp);
  }
  // Counting ends before the first expectation, since the test library may allocate on its own.
  const long allocations = test::stopCountingAllocations();

  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(fixture->callbackCount.load(), 2000u);
  // Consumer 0 is active but nothing reads for it, so unread samples pile up until the ring
  // overruns.
  EXPECT_GT(rings[0]->overrunCount[0].load(), 0u);  // the rings really were fed
  EXPECT_GT(rings[8]->writePos.load(), 0u);

  // The slots let go of the rings before the loop below destroys them, so that none still points
  // at a ring its owner has released.
  for (std::uint32_t t = 0; t < 8; ++t) Track_setRingBuffer(fixture.bookkeeping(), t, nullptr);
  Bus_detachWsRingBuffer(fixture.bookkeeping(), 0);
  RenderState_setOutputUnitRunning(fixture.state(), false);
  for (RingBufferSPMC* ring : rings) ringbuffer_destroy(ring);
}

}  // namespace
}  // namespace zx4::render
