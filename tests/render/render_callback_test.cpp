/*
 * Drives the render callback and its timing code by hand and reads the results back from the
 * shared render state. A fake input unit gives each buffer its own constant level, so a sample's
 * value tells which channel it came from. The timing tests bypass the callback and pass in made-up
 * start and end times, so that load, jitter and gaps come out as known numbers. The later tests
 * store no unit, fill the input buffers directly and follow the levels into the track meters. Each
 * test has a fresh fixture, because counters and the settling time build up from call to call.
 */
#include "render/render_callback.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "render/render_timing.hpp"
#include "render/track_slots.hpp"
#include "render_fixture.hpp"

namespace zx4::render {
namespace {

using testing::FakeInputRenderer;
using testing::OutputBuffers;
using testing::RenderFixture;

class Callback : public ::testing::Test {
 protected:
  Callback() {
    fake.value = [](std::uint32_t buffer, std::uint32_t) { return 0.001f * float(buffer + 1); };
    fixture->audioUnit.store(&fake);
  }

  // Takes effect on the next render, as the callback reads both values from the state; a test may
  // call it again between two renders.
  void capture(std::uint32_t channels, std::uint32_t offset) {
    fixture->inputChannelCount.store(channels);
    fixture->inputChannelOffset.store(offset);
  }

  RenderFixture fixture;
  FakeInputRenderer fake;
};

TEST_F(Callback, OffsetChannelsLandBehindTheCapturedOnes) {
  capture(4, 2);
  OutputBuffers outputs(2, 128);
  fixture.render(outputs, 128);

  // One list holds the offset and the captured channels together, 2 + 4 buffers.
  EXPECT_EQ(fixture->inputBufferList.count, 6u);
  // Rendered buffers 0-1 are the offset channels, 2-5 the captured ones.
  const float expected[] = {0.003f, 0.004f, 0.005f, 0.006f, 0.001f, 0.002f};
  for (int c = 0; c < 6; ++c) EXPECT_FLOAT_EQ(fixture->inputBuffer[c][0], expected[c]) << c;
  // Only the captured channels are metered; the two offset ones keep a zero peak and are left out
  // of samplesProcessed as well.
  for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(fixture->inputPeak[c].load(), expected[c]) << c;
  EXPECT_EQ(fixture->inputPeak[4].load(), 0.0f);
  EXPECT_EQ(fixture->inputPeak[5].load(), 0.0f);
  EXPECT_EQ(fixture->samplesProcessed.load(), 4u * 128u);
}

TEST_F(Callback, OffsetNearTheChannelLimitKeepsWhatFits) {
  // Offset 510 plus 8 channels would need 518 buffers, but the limit is 512. Two captured channels
  // remain, rendered buffers 510 and 511, with the levels 0.511 and 0.512.
  capture(8, 510);
  OutputBuffers outputs(2, 64);
  fixture.render(outputs, 64);
  EXPECT_EQ(fixture->inputBufferList.count, 512u);
  EXPECT_FLOAT_EQ(fixture->inputBuffer[0][0], 0.511f);
  EXPECT_FLOAT_EQ(fixture->inputBuffer[1][0], 0.512f);
  EXPECT_GT(fixture->inputPeak[1].load(), 0.0f);
  EXPECT_EQ(fixture->inputPeak[2].load(), 0.0f);
  EXPECT_EQ(fixture->samplesProcessed.load(), 2u * 64u);
}

TEST_F(Callback, LargeCallbacksAreClampedAndTheirTailSilenced) {
  capture(1, 0);
  fixture->outputChannelCount.store(1);
  ASSERT_TRUE(Track_createWithId(fixture.bookkeeping(), 0));
  fixture->tracks[0].hwInputIndex.store(0);
  // The 0.7 fill plays the part of old content: a zero found afterwards must have been written by
  // the callback.
  OutputBuffers outputs(1, 8192, 0.7f);
  fixture.render(outputs, 8192);
  EXPECT_EQ(fixture->lastInNumberFrames.load(), 4096u);
  EXPECT_EQ(fixture->samplesProcessed.load(), 4096u);
  // Frame 4095 is the last one rendered and 4096 the first past the limit. The track feeds no bus,
  // so the rendered part is silent too.
  EXPECT_EQ(outputs.channels[0][4095], 0.0f);
  EXPECT_EQ(outputs.channels[0][4096], 0.0f);
  EXPECT_EQ(outputs.channels[0][8191], 0.0f);
}

TEST_F(Callback, ExtraOutputBuffersStaySilent) {
  fixture->outputChannelCount.store(2);
  // Two output channels are in use, yet all four buffers must lose their 0.9 fill.
  OutputBuffers outputs(4, 32, 0.9f);
  fixture.render(outputs, 32);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(outputs.channels[c][0], 0.0f) << c;
}

TEST_F(Callback, FailedInputRenderGivesSilenceAndIsCounted) {
  capture(2, 0);
  ASSERT_TRUE(Track_createWithId(fixture.bookkeeping(), 0));
  fixture->tracks[0].hwInputIndex.store(1);
  // The fake fills its buffers before it returns the status, so the zero input sample checked
  // below shows that the samples of a failed render are discarded.
  fake.status = -50;
  OutputBuffers outputs(2, 64);
  fixture.render(outputs, 64);
  fixture.render(outputs, 64);
  EXPECT_EQ(fixture->audioUnitRenderErrorCount.load(), 2u);
  EXPECT_EQ(fixture->lastAudioUnitRenderError.load(), -50);
  EXPECT_EQ(fixture->inputBuffer[1][0], 0.0f);
  EXPECT_EQ(fixture->tracks[0].peak.load(), 0.0f);

  fake.status = platform::kStatusOk;
  fixture.render(outputs, 64);
  // Input 1 carries 0.002 again as soon as the unit succeeds, while the error count keeps its
  // total.
  EXPECT_FLOAT_EQ(fixture->tracks[0].peak.load(), 0.002f);
  EXPECT_EQ(fixture->audioUnitRenderErrorCount.load(), 2u);
}

TEST_F(Callback, NoUnitOrNoInputsRendersNothing) {
  fixture->audioUnit.store(nullptr);
  capture(2, 0);
  OutputBuffers outputs(2, 64);
  // This callback has no unit, and the next one has a unit but zero channels. Both are counted,
  // though the unit is never called.
  fixture.render(outputs, 64);
  fixture->audioUnit.store(&fake);
  capture(0, 0);
  fixture.render(outputs, 64);
  EXPECT_EQ(fake.calls, 0);
  EXPECT_EQ(fixture->callbackCount.load(), 2u);
}

TEST_F(Callback, NullContextOrOutputListIsIgnored) {
  OutputBuffers outputs(2, 64);
  // Either null makes the callback return 0 before it counts itself.
  EXPECT_EQ(audioRenderCallback(nullptr, nullptr, nullptr, 0, 64, &outputs.list), 0);
  EXPECT_EQ(audioRenderCallback(fixture.state(), nullptr, nullptr, 0, 64, nullptr), 0);
  EXPECT_EQ(fixture->callbackCount.load(), 0u);
}

// Ticks are nanoseconds on this platform's host clock.
TEST(CallbackTiming, BudgetLoadAndOverruns) {
  RenderFixture fixture;
  struct Case {
    std::uint64_t durationNs;
    float percent;
    // A running total over the cases so far, since they share one fixture.
    std::uint32_t overruns;
  };
  // 512 frames at 48000 Hz last 10,666,666.67 ns, rounded to 10,666,667. A duration equal to that
  // is no overrun, but one nanosecond more is. 11,000,000 ns gives 103.125 percent, so the load is
  // not capped at 100.
  const Case cases[] = {
      {5'300'000, 49.6875f, 0},
      {10'666'667, 100.0f, 0},
      {10'666'668, 100.0f, 1},
      {11'000'000, 103.125f, 2},
  };
  std::uint64_t start = 1'000'000'000;
  for (const auto& c : cases) {
    updateCallbackTiming(fixture.state(), start, start + c.durationNs, 512, nullptr);
    EXPECT_NEAR(fixture->cpuUsagePercent.load(), c.percent, 0.001f) << c.durationNs;
    EXPECT_EQ(fixture->budgetOverrunCount.load(), c.overruns) << c.durationNs;
    start += 20'000'000;
  }
  // The longest case is also the last, so both fields hold its duration.
  EXPECT_EQ(fixture->maxCallbackDurationNs.load(), 11'000'000u);
  EXPECT_EQ(fixture->lastCallbackDurationNs.load(), 11'000'000u);
  EXPECT_EQ(fixture->callbackCount.load(), 4u);
}

TEST(CallbackTiming, JitterAndGapsCountFromTheEleventhCallback) {
  RenderFixture fixture;
  const std::uint64_t budget = 10'666'667;
  platform::TimeStamp stamp;
  stamp.flags = platform::TimeStamp::kSampleTimeValid;
  std::uint64_t start = 1'000'000;
  auto callback = [&](std::uint64_t interval, double sampleStep) {
    start += interval;
    stamp.sampleTime += sampleStep;
    updateCallbackTiming(fixture.state(), start, start + 1000, 512, &stamp);
  };

  // Ten irregular callbacks are the settling time: nothing is counted.
  for (int i = 0; i < 10; ++i) callback(budget + 5'000'000, 700);
  // Each of the ten came 5 ms late and stepped 700 samples instead of 512. Only the sample time is
  // kept, 10 * 700 = 7000, which gives the eleventh callback something to be compared with.
  EXPECT_EQ(fixture->maxCallbackJitterNs.load(), 0u);
  EXPECT_EQ(fixture->sampleTimeGapCount.load(), 0u);
  EXPECT_EQ(fixture->lastSampleTime.load(), 7000.0);

  callback(budget + 2'000, 512);  // the eleventh: on time, no gap
  EXPECT_EQ(fixture->maxCallbackJitterNs.load(), 2'000u);
  EXPECT_EQ(fixture->sampleTimeGapCount.load(), 0u);
  // Early counts like late: 30,000 ns short replaces the maximum of 2,000. A step of 513 samples
  // after a 512-frame callback is one gap.
  callback(budget - 30'000, 513);
  EXPECT_EQ(fixture->maxCallbackJitterNs.load(), 30'000u);
  EXPECT_EQ(fixture->sampleTimeGapCount.load(), 1u);
  // Being 0.4 of a sample off is within the tolerance, so rounding in the host's sample time is no
  // gap.
  callback(budget, 512.4);
  EXPECT_EQ(fixture->sampleTimeGapCount.load(), 1u);

  // Taking the maximum also resets it to zero, so the next reading covers only later callbacks.
  EXPECT_EQ(RenderState_takeMaxCallbackJitterNs(fixture.state()), 30'000u);
  EXPECT_EQ(fixture->maxCallbackJitterNs.load(), 0u);

  stamp.flags = 0;  // an invalid sample time is neither kept nor compared
  callback(budget, 9999);
  EXPECT_EQ(fixture->sampleTimeGapCount.load(), 1u);
}

// An audio server that changes its buffer size between two cycles loses no
// sample: the new cycle starts where the last one ended.
TEST(CallbackTiming, ABufferSizeChangeIsNoGap) {
  RenderFixture fixture;
  platform::TimeStamp stamp;
  stamp.flags = platform::TimeStamp::kSampleTimeValid;
  stamp.sampleTime = 1000;
  std::uint32_t lastFrames = 0;
  auto cycle = [&](std::uint32_t frames) {
    // The stamp advances by the size of the previous cycle: the first 256-frame cycle starts 1024
    // samples after the one before it. Measured against its own size, that step would look like a
    // gap of 768.
    stamp.sampleTime += lastFrames;
    lastFrames = frames;
    updateCallbackTiming(fixture.state(), 0, 1000, frames, &stamp);
  };
  // Twelve cycles outlast the ten-callback settling time, so the size changes that follow are
  // really checked.
  for (int i = 0; i < 12; ++i) cycle(1024);
  for (int i = 0; i < 4; ++i) cycle(256);
  cycle(2048);
  cycle(2048);
  EXPECT_EQ(fixture->sampleTimeGapCount.load(), 0u);
  stamp.sampleTime += 1;  // one sample lost
  cycle(2048);
  EXPECT_EQ(fixture->sampleTimeGapCount.load(), 1u);
}

TEST(RenderState, InitialValues) {
  RenderFixture fixture;
  EXPECT_EQ(fixture->sampleRate.load(), 48000.0f);
  EXPECT_EQ(fixture->panLawMode.load(), 0u);
  EXPECT_EQ(fixture->ppmIntegrationTimeSec.load(), 0.005f);
  EXPECT_EQ(fixture->ppmReleaseTimeSec.load(), 1.7f);
  EXPECT_EQ(fixture->peakHoldTimeSec.load(), 2.0f);
  EXPECT_EQ(fixture->peakHoldDecayDbSec.load(), 15.0f);
  EXPECT_EQ(fixture->clipHoldTimeSec.load(), 1.0f);
  EXPECT_TRUE(fixture->monitoringEnabled.load());
  EXPECT_FALSE(fixture->recordingEnabled.load());
  EXPECT_FALSE(fixture->busBuffersAllocated.load());
  EXPECT_EQ(fixture->audioUnit.load(), nullptr);

  RenderState_atomicIncrementXrun(fixture.state());
  // A null state is ignored, so the count stays at one.
  RenderState_atomicIncrementXrun(nullptr);
  EXPECT_EQ(fixture->xrunCount.load(), 1u);
}

TEST(RenderState, TrackWithoutAValidInputHearsSilence) {
  RenderFixture fixture;
  for (int c = 0; c < 512; ++c) std::fill_n(fixture->inputBuffer[c], 64, 0.5f);
  // Valid inputs end at 511; -1 lies below the range, and 512 is the first index above it.
  const std::int16_t inputs[] = {-1, 512, 600, 511};
  for (std::uint32_t slot = 0; slot < 4; ++slot) {
    Track_createWithId(fixture.bookkeeping(), slot);
    fixture->tracks[slot].hwInputIndex.store(inputs[slot]);
  }
  fixture.renderCallbacks(1);
  for (std::uint32_t slot = 0; slot < 3; ++slot) EXPECT_EQ(fixture->tracks[slot].peak.load(), 0.0f) << slot;
  EXPECT_EQ(fixture->tracks[3].peak.load(), 0.5f);
}

// Slots in every word of the live set, the first and last included; a
// deleted slot is no longer rendered.
TEST(RenderState, TracksInAnySlotAreRenderedUntilDeleted) {
  RenderFixture fixture;
  // In blocks of 64 slots, 0 and 63 are the ends of the first block, 64 opens the second, 130 lies
  // in the third and 255 ends the fourth.
  const std::uint32_t slots[] = {0, 63, 64, 130, 255};
  for (const std::uint32_t slot : slots) {
    std::fill_n(fixture->inputBuffer[slot], 64, 0.25f);
    Track_createWithId(fixture.bookkeeping(), slot);
    fixture->tracks[slot].hwInputIndex.store(static_cast<std::int16_t>(slot));
  }
  fixture.renderCallbacks(1);
  for (const std::uint32_t slot : slots) EXPECT_EQ(fixture->tracks[slot].peak.load(), 0.25f) << slot;

  Track_delete(fixture.bookkeeping(), 64);
  for (const std::uint32_t slot : slots) std::fill_n(fixture->inputBuffer[slot], 64, 0.5f);
  fixture.renderCallbacks(1);
  // The deleted slot keeps its last peak, which shows that it was skipped; a rendered one would
  // have risen to 0.5.
  EXPECT_EQ(fixture->tracks[64].peak.load(), 0.25f);
  EXPECT_EQ(fixture->tracks[255].peak.load(), 0.5f);
}

// The meter constants are kept between callbacks; a new frame count or a
// changed setting is used from the very next callback.
TEST(RenderState, MeterSettingsAndFrameCountsTakeEffectOnTheNextCallback) {
  RenderFixture fixture;
  Track_createWithId(fixture.bookkeeping(), 0);
  fixture->tracks[0].hwInputIndex.store(0);  // silence: the PPM only falls
  fixture->tracks[0].ppm.store(1.0f);
  const auto fall = [](std::uint32_t frames, float releaseSeconds) {
    // The PPM falls to a tenth, 20 dB, per release time: 64 frames at 1.7 s multiply it by about
    // 0.9982.
    return std::pow(0.1f, static_cast<float>(frames) / 48000.0f / releaseSeconds);
  };
  float expected = 1.0f;
  struct Step {
    std::uint32_t frames;
    float releaseSeconds;
  };
  // The second step repeats the first, so kept constants can serve again; after that either the
  // release time or the frame count changes, one at a time.
  for (const Step step : {Step{64, 1.7f}, Step{64, 1.7f}, Step{64, 0.5f}, Step{256, 0.5f}, Step{256, 1.7f}}) {
    fixture->ppmReleaseTimeSec.store(step.releaseSeconds);
    fixture.renderCallbacks(1, step.frames);
    expected *= fall(step.frames, step.releaseSeconds);
    EXPECT_EQ(fixture->tracks[0].ppm.load(), expected) << step.frames << " frames, " << step.releaseSeconds << " s";
  }
}

}  // namespace
}  // namespace zx4::render
