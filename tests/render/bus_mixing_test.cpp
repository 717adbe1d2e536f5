/*
 * Tests how buses sum track inputs and feed hardware outputs, by running render callbacks on a
 * fixture and reading the mix and output buffers. Edits go through the bookkeeping side, which
 * publishes source and consumer views that the render side reads. A bus needs its mix buffer, then
 * activation, then a place in the processing order before it is mixed. Most inputs are constant
 * levels, so the first frame of a block stands for the whole block; the last test varies the
 * samples and checks every frame.
 */
#include "render/bus_mixing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/bus_slots.hpp"
#include "render/render_grace.hpp"
#include "render/track_slots.hpp"
#include "render_fixture.hpp"

namespace zx4::render {
namespace {

using testing::OutputBuffers;
using testing::RenderFixture;

constexpr std::uint32_t kMixFrames = 64;

class Buses : public ::testing::Test {
 protected:
  // The mix buffers have to exist before a bus can be activated. The eight output channels match
  // the size of the outputs member.
  Buses() {
    fixture.allocateBusBuffers();
    fixture->outputChannelCount.store(8);
  }

  // A track slot whose input is a constant `level` on input channel `slot`.
  void track(std::uint32_t slot, float level) {
    ASSERT_TRUE(Track_createWithId(fixture.bookkeeping(), slot));
    fixture->tracks[slot].hwInputIndex.store(static_cast<std::int16_t>(slot));
    // The level stays in the input buffer between callbacks, so a test can render again after an
    // edit without feeding the track anew.
    std::fill_n(fixture->inputBuffer[slot], kMixFrames, level);
  }

  void bus(std::uint32_t slot, std::uint32_t channels) {
    ASSERT_TRUE(Bus_activate(fixture.bookkeeping(), slot, channels));
    // A bus that the processing order does not list is skipped by the render, so the order is
    // rebuilt after each activation.
    Bus_recalculateProcessingOrder(fixture.bookkeeping());
  }

  // One callback; between steps the unit counts as stopped, so each edit
  // is published at once.
  void render() {
    fixture.render(outputs, kMixFrames);
    RenderState_setOutputUnitRunning(fixture.state(), false);
  }

  // The mix buffer is interleaved, left then right, so indexes 0 and 1 are the two sides of the
  // first frame.
  float mixL(std::uint32_t slot) const { return fixture.busMix(slot)[0]; }
  float mixR(std::uint32_t slot) const { return fixture.busMix(slot)[1]; }
  float out(std::uint32_t channel) const { return outputs.channels[channel][0]; }

  RenderFixture fixture;
  OutputBuffers outputs{8, kMixFrames};
};

TEST_F(Buses, NewBlockHasEveryBusSlotInactiveAndStereo) {
  for (const auto& b : fixture->buses) {
    EXPECT_FALSE(b.active.load());
    EXPECT_EQ(b.channelCount.load(), 2);
    EXPECT_EQ(b.masterGain.load(), 1.0f);
    // The active view is a pointer into the slot's own views, and it points at the first one from
    // the start, so a reader has a view before any edit.
    EXPECT_EQ(b.activeSourceView.load(), &b.sourceViews[0]);
  }
}

TEST(BusSlots, ActivationNeedsTheBusMixBuffer) {
  RenderFixture fixture;
  EXPECT_FALSE(Bus_activate(fixture.bookkeeping(), 0, 2));
  fixture.allocateBusBuffers();
  EXPECT_TRUE(Bus_activate(fixture.bookkeeping(), 0, 2));
  EXPECT_FALSE(Bus_activate(fixture.bookkeeping(), 0, 2));
  // Bus slots run from 0 to 255, so 256 is out of range. The count of 1 checked next shows that
  // refused activations are not counted.
  EXPECT_FALSE(Bus_activate(fixture.bookkeeping(), 256, 2));
  EXPECT_EQ(fixture->activeBusCount.load(), 1);
  EXPECT_TRUE(Bus_deactivate(fixture.bookkeeping(), 0));
  EXPECT_FALSE(Bus_deactivate(fixture.bookkeeping(), 0));
  EXPECT_EQ(fixture->activeBusCount.load(), 0);
}

TEST(BusSlots, OnlyOneChannelMakesAMonoSlot) {
  RenderFixture fixture;
  fixture.allocateBusBuffers();
  // Each pair is the channel count asked for and the count the slot gets: 0 and 8 both become
  // stereo, and only 1 gives mono.
  const std::pair<std::uint32_t, std::uint8_t> cases[] = {{0, 2}, {1, 1}, {2, 2}, {8, 2}};
  std::uint32_t slot = 0;
  for (const auto& [asked, channels] : cases) {
    ASSERT_TRUE(Bus_activate(fixture.bookkeeping(), slot, asked));
    EXPECT_EQ(fixture->buses[slot].channelCount.load(), channels) << asked;
    ++slot;
  }
}

TEST_F(Buses, SourceAndConsumerListsHaveTheirLimits) {
  bus(0, 2);
  EXPECT_FALSE(Bus_addSource(fixture.bookkeeping(), 0, 256, 1.0f));
  EXPECT_FALSE(Bus_addSource(fixture.bookkeeping(), 1, 0, 1.0f));  // inactive bus
  // Tracks 0 to 255 fill the list to its limit of 256 sources.
  for (std::uint32_t t = 0; t < 256; ++t) ASSERT_TRUE(Bus_addSource(fixture.bookkeeping(), 0, t, 1.0f));
  EXPECT_FALSE(Bus_addSource(fixture.bookkeeping(), 0, 3, 1.0f));  // already a source
  EXPECT_EQ(fixture->buses[0].activeSourceView.load()->count, 256);
  // Only a track already in the list can be updated, and 300 is not one.
  EXPECT_FALSE(Bus_updateSource(fixture.bookkeeping(), 0, 300, false, false, 1.0f, 0.0f));

  // This array hides the fixture's member of the same name; nothing is rendered in this test.
  const std::uint16_t outputs[] = {0, 1};
  for (std::uint16_t c = 0; c < 16; ++c) {
    ASSERT_TRUE(Bus_addHwConsumer(fixture.bookkeeping(), 0, c, outputs, 2, 0));
  }
  EXPECT_FALSE(Bus_addHwConsumer(fixture.bookkeeping(), 0, 16, outputs, 2, 0));
  EXPECT_EQ(fixture->buses[0].activeConsumerView.load()->count, 16);
}

TEST_F(Buses, MonoAndStereoMixing) {
  track(0, 0.5f);
  bus(0, 1);
  bus(1, 2);
  // Mode 1 is the linear law, which gives each side 0.5 at the centre.
  fixture->panLawMode.store(1);
  Bus_addSource(fixture.bookkeeping(), 0, 0, 0.5f);
  Bus_addSource(fixture.bookkeeping(), 1, 0, 0.5f);
  render();
  // The mono bus applies the send gain but no pan factor: 0.5 * 0.5 = 0.25. Its right sample stays
  // 0 because the buffer keeps two samples per frame. The stereo bus also halves each side at the
  // centre, giving 0.125.
  EXPECT_FLOAT_EQ(mixL(0), 0.25f);
  EXPECT_EQ(mixR(0), 0.0f);
  EXPECT_FLOAT_EQ(mixL(1), 0.125f);
  EXPECT_FLOAT_EQ(mixR(1), 0.125f);
  float peakL = 0, peakR = 0;
  // Null may be passed for the readings a caller does not want.
  ASSERT_TRUE(Bus_getMetering(fixture.bookkeeping(), 1, &peakL, &peakR, nullptr, nullptr, nullptr));
  EXPECT_FLOAT_EQ(peakL, 0.125f);
}

TEST_F(Buses, SoloMuteAndDisabledSends) {
  track(0, 0.1f);
  track(1, 0.2f);
  bus(0, 1);
  Bus_addSource(fixture.bookkeeping(), 0, 0, 1.0f);
  Bus_addSource(fixture.bookkeeping(), 0, 1, 1.0f);
  render();
  EXPECT_FLOAT_EQ(mixL(0), 0.3f);

  // The two flags are mute, then solo. With track 1 soloed, track 0 drops out and 0.2 is left of
  // the 0.3.
  Bus_updateSource(fixture.bookkeeping(), 0, 1, false, true, 1.0f, 0.0f);
  render();
  EXPECT_FLOAT_EQ(mixL(0), 0.2f);

  // A soloed send that is disabled does not silence the others.
  fixture.bookkeeping()->busEdits[0].sources.items[1].enabled = false;
  // The enabled flag above was changed directly in the edit copy. Updating any source of the bus
  // publishes the whole list, so this call, which leaves source 0 as it was, carries that change
  // to the render side. The solo summary is worked out again without the disabled send.
  Bus_updateSource(fixture.bookkeeping(), 0, 0, false, false, 1.0f, 0.0f);
  EXPECT_FALSE(fixture->buses[0].activeSourceView.load()->hasSoloActive);
  render();
  EXPECT_FLOAT_EQ(mixL(0), 0.1f);

  Bus_updateSource(fixture.bookkeeping(), 0, 0, true, false, 1.0f, 0.0f);
  render();
  EXPECT_EQ(mixL(0), 0.0f);

  // A source whose track slot is free contributes nothing.
  fixture.bookkeeping()->busEdits[0].sources.items[1].enabled = true;
  // Clears the solo and publishes the enabled flag set above. Source 0 is still muted, so once
  // track 1 is deleted nothing is left to sum.
  Bus_updateSource(fixture.bookkeeping(), 0, 1, false, false, 1.0f, 0.0f);
  Track_delete(fixture.bookkeeping(), 1);
  render();
  EXPECT_EQ(mixL(0), 0.0f);
}

TEST_F(Buses, MasterGainAndMute) {
  track(0, 0.5f);
  bus(0, 2);
  RingBufferSPMC* ring = ringbuffer_create(1 << 14);
  // Consumer 0 is made active before the first render, and the same consumer reads both blocks
  // back at the end.
  ringbuffer_set_consumer_active(ring, 0, true);
  Bus_attachWsRingBuffer(fixture.bookkeeping(), 0, ring);
  Bus_addSource(fixture.bookkeeping(), 0, 0, 1.0f);
  Bus_setMasterGain(fixture.bookkeeping(), 0, 0.5f);
  render();
  // Input 0.5, the centre factor of the default equal-power law, then the master gain of 0.5:
  // about 0.177.
  EXPECT_FLOAT_EQ(mixL(0), 0.5f * std::sqrt(0.5f) * 0.5f);

  Bus_setMasterMute(fixture.bookkeeping(), 0, true);
  // Muting alone does not move the meters, which change in the callback, so this is still the
  // value of the audible block.
  const float rmsBefore = fixture->buses[0].rms[0].load();
  render();
  // The readings start at 1 so that a peak of 0 must have been written by the call. The peak
  // covers one block and drops at once, while the RMS is a running average and only decays.
  float peakL = 1, peakR = 1, rmsL = 1;
  Bus_getMetering(fixture.bookkeeping(), 0, &peakL, &peakR, &rmsL, nullptr, nullptr);
  EXPECT_EQ(peakL, 0.0f);
  EXPECT_EQ(peakR, 0.0f);
  EXPECT_GT(rmsL, 0.0f);
  EXPECT_LT(rmsL, rmsBefore);

  // The browser ring got one block of audio, then one of silence.
  std::vector<float> stream(4 * kMixFrames);
  ASSERT_EQ(ringbuffer_read(ring, 0, stream.data(), 4 * kMixFrames), RingReadResult::ok);
  EXPECT_GT(stream[0], 0.0f);
  EXPECT_EQ(stream[2 * kMixFrames], 0.0f);
  // Detaching returns the ring to the caller, who destroys it; a second detach, or one on a slot
  // out of range, returns null.
  EXPECT_EQ(Bus_detachWsRingBuffer(fixture.bookkeeping(), 0), ring);
  EXPECT_EQ(Bus_detachWsRingBuffer(fixture.bookkeeping(), 0), nullptr);
  EXPECT_EQ(Bus_detachWsRingBuffer(fixture.bookkeeping(), 300), nullptr);
  ringbuffer_destroy(ring);
}

TEST(PanLaw, FactorsOfTheThreeLaws) {
  struct Case {
    std::uint32_t mode;
    float pan, left, right;
  };
  const float half = std::sqrt(0.5f);
  // Mode 2 is the -4.5 dB law, ((1 -/+ pan) / 2)^(3/4): 0.5^(3/4) at the centre.
  const float centre45 = 0.59460356f;
  // Mode 0 follows the cosine and sine of (1 + pan) * pi / 4, and the unknown mode 7 falls back to
  // it. Mode 1 at pan 0.5 gives (1 - 0.5) / 2 = 0.25 and 0.75; mode 2 raises those two to the
  // power 3/4, giving 0.354 and 0.806.
  const Case cases[] = {
      {0, 0.0f, half, half},   {0, -1.0f, 1.0f, 0.0f},         {0, 1.0f, std::cos(1.5707964f), 1.0f},
      {7, 0.0f, half, half},   {1, 0.0f, 0.5f, 0.5f},          {1, -1.0f, 1.0f, 0.0f},
      {1, 0.5f, 0.25f, 0.75f}, {2, 0.0f, centre45, centre45}, {2, 1.0f, 0.0f, 1.0f},
      {2, -1.0f, 1.0f, 0.0f},  {2, 0.5f, 0.35355339f, 0.80592745f},
  };
  for (const auto& c : cases) {
    // No law yields -9, so a side left unwritten fails the comparison.
    float left = -9, right = -9;
    panLawGains(c.mode, c.pan, left, right);
    EXPECT_FLOAT_EQ(left, c.left) << c.mode << " " << c.pan;
    EXPECT_FLOAT_EQ(right, c.right) << c.mode << " " << c.pan;
  }
  float left = 0, right = 0;
  panLawGains(0, -1.0f, left, right);
  EXPECT_EQ(right, 0.0f);  // exactly
  panLawGains(0, 1.0f, left, right);
  EXPECT_NE(left, 0.0f);  // cos(pi/2) in single precision
  EXPECT_NEAR(left, -4.4e-8f, 1e-9f);
  // Each law's figure at the centre, in dB: -3, -6 and -4.5 (to within the
  // 0.02 dB by which 0.5^(3/4) differs from 10^(-4.5/20)).
  const struct {
    std::uint32_t mode;
    float decibels;
  } centres[] = {{0, -3.01f}, {1, -6.02f}, {2, -4.5f}};
  for (const auto& c : centres) {
    panLawGains(c.mode, 0.0f, left, right);
    EXPECT_NEAR(20.0f * std::log10(left), c.decibels, 0.02f) << c.mode;
    EXPECT_EQ(left, right) << c.mode;
  }
}

TEST_F(Buses, HardwareRoutingAndTheBusChannelFallback) {
  track(0, 0.4f);
  fixture->panLawMode.store(1);
  bus(0, 2);  // pan -0.5: left 0.75, right 0.25 of 0.4
  bus(1, 1);  // mono 0.4
  Bus_addSource(fixture.bookkeeping(), 0, 0, 1.0f);
  Bus_updateSource(fixture.bookkeeping(), 0, 0, false, false, 1.0f, -0.5f);
  Bus_addSource(fixture.bookkeeping(), 1, 0, 1.0f);

  // A consumer names a bus, its own id, a list of outputs with its length, and the first bus
  // channel to send. Further outputs take the following channels, and a mono bus answers for a
  // channel it lacks with channel 0.
  const std::uint16_t pair[] = {0, 1};
  const std::uint16_t three[] = {2};
  const std::uint16_t monoPair[] = {3, 4};
  const std::uint16_t five[] = {5};
  const std::uint16_t faraway[] = {600, 6};
  Bus_addHwConsumer(fixture.bookkeeping(), 0, 0, pair, 2, 0);      // L -> 0, R -> 1
  Bus_addHwConsumer(fixture.bookkeeping(), 0, 1, three, 1, 1);     // R -> 2
  Bus_addHwConsumer(fixture.bookkeeping(), 1, 0, monoPair, 2, 0);  // mono -> 3 and 4
  Bus_addHwConsumer(fixture.bookkeeping(), 1, 1, five, 1, 1);      // channel 1 of mono -> channel 0
  Bus_addHwConsumer(fixture.bookkeeping(), 1, 2, faraway, 2, 0);   // 600 dropped, 6 gets mono
  Bus_addHwConsumer(fixture.bookkeeping(), 0, 2, five, 1, 0);      // L adds onto 5
  render();

  // Left is 0.3 and right 0.1. Output 5 gets 0.4 from the mono bus and 0.3 from bus 0, 0.7 in all,
  // because consumers add to an output and do not replace it. Output 7 has no consumer and stays
  // silent.
  const float left = 0.4f * 0.75f, right = 0.4f * 0.25f, mono = 0.4f;
  const float expected[] = {left, right, right, mono, mono, mono + left, mono, 0.0f};
  for (std::uint32_t c = 0; c < 8; ++c) EXPECT_FLOAT_EQ(out(c), expected[c]) << c;
  EXPECT_FLOAT_EQ(fixture->outputPeak[5].load(), mono + left);
}

TEST_F(Buses, OnlyListedActiveBusesAreMixed) {
  track(0, 0.5f);
  bus(0, 1);
  Bus_addSource(fixture.bookkeeping(), 0, 0, 1.0f);
  // The bus stays active with its source in place, but a count of 0 hides it from the render until
  // the order is rebuilt.
  fixture->busProcessingCount.store(0);
  render();
  EXPECT_EQ(mixL(0), 0.0f);
  Bus_recalculateProcessingOrder(fixture.bookkeeping());
  render();
  EXPECT_EQ(mixL(0), 0.5f);
}

// However the frames split into runs of vectors and single samples, each
// frame of a stereo bus is its sends summed one by one in list order: the
// same float operations as the plain loop, so the same bits.
TEST(BusMixing, EveryFrameIsItsSendsSummedInListOrder) {
  constexpr std::uint32_t kSends = 9;
  // None of the first three lengths is a multiple of 4, so single samples are left over after the
  // vectors; 128 divides evenly.
  for (std::uint32_t frames : {5u, 13u, 45u, 128u}) {
    RenderFixture fixture;
    fixture.allocateBusBuffers();
    fixture->outputChannelCount.store(2);
    ASSERT_TRUE(Bus_activate(fixture.bookkeeping(), 0, 2));
    float left[kSends], right[kSends];
    for (std::uint32_t t = 0; t < kSends; ++t) {
      ASSERT_TRUE(Track_createWithId(fixture.bookkeeping(), t));
      fixture->tracks[t].hwInputIndex.store(static_cast<std::int16_t>(t));
      for (std::uint32_t f = 0; f < frames; ++f) {
        fixture->inputBuffer[t][f] = 0.037f * static_cast<float>(t + 1) - 0.0013f * static_cast<float>(f);
      }
      const float gain = 0.3f + 0.07f * static_cast<float>(t);
      // Nine sends spread the pan evenly from -1 to 1 in steps of 0.25, covering both hard sides
      // and the centre.
      const float pan = static_cast<float>(t) / 4.0f - 1.0f;
      ASSERT_TRUE(Bus_addSource(fixture.bookkeeping(), 0, t, gain));
      ASSERT_TRUE(Bus_updateSource(fixture.bookkeeping(), 0, t, false, false, gain, pan));
      // Gain and pan are folded into one factor per side before any sample is multiplied. Another
      // grouping could round differently and break the exact comparison below.
      panLawGains(0, pan, left[t], right[t]);
      left[t] *= gain;
      right[t] *= gain;
    }
    Bus_recalculateProcessingOrder(fixture.bookkeeping());
    OutputBuffers outputs{2, frames};
    fixture.render(outputs, frames);

    for (std::uint32_t f = 0; f < frames; ++f) {
      float expectedLeft = 0.0f, expectedRight = 0.0f;
      // Float addition depends on order, so the sum starts at zero and runs in the order the
      // sources were added.
      for (std::uint32_t t = 0; t < kSends; ++t) {
        expectedLeft += left[t] * fixture->inputBuffer[t][f];
        expectedRight += right[t] * fixture->inputBuffer[t][f];
      }
      ASSERT_EQ(fixture.busMix(0)[2 * f], expectedLeft) << frames << " frames, frame " << f;
      ASSERT_EQ(fixture.busMix(0)[2 * f + 1], expectedRight) << frames << " frames, frame " << f;
    }
  }
}

}  // namespace
}  // namespace zx4::render
