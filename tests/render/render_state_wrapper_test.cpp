/*
 * Checks the wrapper against the raw atomics of the RenderState it exposes. Settings go in through
 * the wrapper or through the Bus_ functions on its bookkeeping, and the tests then look at the
 * block; for meters they store values in the block, as no callback runs here, and read them back
 * through the wrapper. The bus buffers have to be allocated before a bus can be activated, so the
 * tests that use buses allocate them first. Each test, and each row of a case table, builds its
 * own wrapper.
 */
#include "render/render_state_wrapper.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/bus_slots.hpp"
#include "render/track_slots.hpp"

namespace zx4::render {
namespace {

constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();

TEST(RenderStateWrapper, BusMixBufferLifecycle) {
  RenderStateWrapper wrapper;
  RenderState* state = wrapper.state();
  EXPECT_EQ(wrapper.busBuffersPointer(), nullptr);
  wrapper.deallocateBusBuffers();  // nothing to free

  ASSERT_TRUE(wrapper.allocateBusBuffers());
  float* first = wrapper.busBuffersPointer();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % 16, 0u);
  EXPECT_EQ(state->busBuffers.load(), first);
  EXPECT_EQ(state->busBufferSize.load(), 8192u);
  EXPECT_TRUE(state->busBuffersAllocated.load());
  // With 256 stretches of 8192 floats the last index is 2,097,151. It must be readable and zero.
  EXPECT_EQ(first[256 * 8192 - 1], 0.0f);

  // A second allocation succeeds but keeps the same memory, so pointers already handed out stay
  // valid.
  ASSERT_TRUE(wrapper.allocateBusBuffers());
  EXPECT_EQ(wrapper.busBuffersPointer(), first);

  wrapper.deallocateBusBuffers();
  EXPECT_EQ(wrapper.busBuffersPointer(), nullptr);
  EXPECT_EQ(state->busBuffers.load(), nullptr);
  EXPECT_EQ(state->busBufferSize.load(), 0u);
  EXPECT_FALSE(state->busBuffersAllocated.load());
  // Without buffers a bus would have nowhere to mix, so activation is refused.
  EXPECT_FALSE(Bus_activate(wrapper.bookkeeping(), 0, 2));
}

TEST(RenderStateWrapper, ProcessingOrderListsActiveSlotsAscending) {
  RenderStateWrapper wrapper;
  wrapper.allocateBusBuffers();
  // The slots are switched on out of order, so the ascending result must come from the slot
  // numbers.
  for (std::uint32_t slot : {5u, 2u, 9u}) Bus_activate(wrapper.bookkeeping(), slot, 2);
  wrapper.recalculateBusProcessingOrder();
  RenderState* state = wrapper.state();
  ASSERT_EQ(state->busProcessingCount.load(), 3);
  EXPECT_EQ(state->busProcessingOrder[0].load(), 2);
  EXPECT_EQ(state->busProcessingOrder[1].load(), 5);
  EXPECT_EQ(state->busProcessingOrder[2].load(), 9);

  for (std::uint32_t slot : {5u, 2u, 9u}) Bus_deactivate(wrapper.bookkeeping(), slot);
  wrapper.recalculateBusProcessingOrder();
  EXPECT_EQ(state->busProcessingCount.load(), 0);
}

TEST(RenderStateWrapper, ChannelMetersAndTheirReset) {
  RenderStateWrapper wrapper;
  RenderState* state = wrapper.state();
  state->inputPeak[3].store(0.5f);
  state->outputRMS[511].store(0.25f);
  state->inputChannelCount.store(8);
  EXPECT_EQ(wrapper.inputPeak(3), 0.5f);
  EXPECT_EQ(wrapper.outputRMS(511), 0.25f);
  // These are the neighbours of the valid range 0..511. They must read as silence and not reach
  // outside the arrays.
  for (int channel : {-1, 512}) {
    EXPECT_EQ(wrapper.inputPeak(channel), 0.0f);
    EXPECT_EQ(wrapper.inputRMS(channel), 0.0f);
    EXPECT_EQ(wrapper.outputPeak(channel), 0.0f);
    EXPECT_EQ(wrapper.outputRMS(channel), 0.0f);
  }
  wrapper.resetAllMetering();
  EXPECT_EQ(wrapper.inputPeak(3), 0.0f);
  EXPECT_EQ(wrapper.outputRMS(511), 0.0f);
  EXPECT_EQ(state->inputChannelCount.load(), 0u);
}

TEST(RenderStateWrapper, BusMeteringInDecibels) {
  RenderStateWrapper wrapper;
  wrapper.allocateBusBuffers();
  RenderState* state = wrapper.state();
  // Slot 4 is switched on before slot 1, yet the report below lists slot 1 first.
  Bus_activate(wrapper.bookkeeping(), 4, 2);
  Bus_activate(wrapper.bookkeeping(), 1, 1);
  Bus_setMasterGain(wrapper.bookkeeping(), 1, 0.5f);
  Bus_setMasterMute(wrapper.bookkeeping(), 1, true);
  state->buses[4].peak[0].store(1.0f);
  state->buses[4].rms[1].store(0.1f);
  state->buses[4].clipDetected.store(true);

  const auto meters = wrapper.getAllActiveBusMetering();
  ASSERT_EQ(meters.size(), 2u);
  EXPECT_EQ(meters[0].slot, 1);
  // The block holds linear gain and the report gives decibels: 20 * log10(0.5) is -6.0206.
  // Likewise an RMS of 0.1 becomes -20, a peak of 1.0 becomes 0, and a silent channel becomes
  // minus infinity.
  EXPECT_NEAR(meters[0].masterGain, -6.0206f, 1e-4f);
  EXPECT_TRUE(meters[0].masterMute);
  EXPECT_EQ(meters[0].peakLDB, kMinusInfinity);
  EXPECT_EQ(meters[1].slot, 4);
  EXPECT_EQ(meters[1].peakLDB, 0.0f);
  EXPECT_NEAR(meters[1].rmsRDB, -20.0f, 1e-4f);
  EXPECT_EQ(meters[1].masterGain, 0.0f);
  EXPECT_TRUE(meters[1].clip);
}

TEST(RenderStateWrapper, TrackStateChangesResetTheRecordedCount) {
  struct Case {
    std::uint32_t from, to;
    std::uint32_t expectedState;
    bool countReset;
  };
  // Moving from 2 to 3 or from 2 to 0 clears the count. Setting the state it already has, or going
  // from 1 to 2, keeps it. The value 7 is refused and the track stays in state 1.
  const Case cases[] = {
      {2, 3, 3, true}, {3, 3, 3, false}, {1, 2, 2, false},
      {2, 0, 0, true}, {0, 0, 0, false}, {1, 7, 1, false},
  };
  for (const auto& c : cases) {
    RenderStateWrapper wrapper;
    TrackSlotState& track = wrapper.state()->tracks[9];
    track.trackState.store(c.from);
    track.recordedSamples.store(1000);
    // Track ids start at 1 here, so id 10 is tracks[9].
    wrapper.setTrackSettings(10, std::nullopt, std::nullopt, c.to, std::nullopt, std::nullopt);
    EXPECT_EQ(track.trackState.load(), c.expectedState) << c.from << "->" << c.to;
    EXPECT_EQ(track.recordedSamples.load(), c.countReset ? 0u : 1000u) << c.from << "->" << c.to;
  }
}

TEST(RenderStateWrapper, TrackSettingsConvertTimesAtTheBlockRate) {
  struct Case {
    float milliseconds;
    std::uint32_t samples;
  };
  // The block runs at 48 samples per millisecond: 20 ms gives 960 and 500 ms gives 24000. 0.01 ms
  // is 0.48 of a sample and gives 0, as do negative times. Times too long for 32 bits stop at
  // 4294967295 and do not wrap.
  const Case cases[] = {
      {20.0f, 960},
      {500.0f, 24000},
      {0.01f, 0},
      {-0.01f, 0},
      {-5.0f, 0},
      {1e12f, 4294967295u},
      {std::numeric_limits<float>::infinity(), 4294967295u},
  };
  for (const auto& c : cases) {
    RenderStateWrapper wrapper;
    wrapper.setTrackSettings(1, 0.5f, 2.0f, std::nullopt, c.milliseconds, c.milliseconds);
    const TrackSlotState& track = wrapper.state()->tracks[0];
    EXPECT_EQ(track.attackTimeSamples.load(), c.samples) << c.milliseconds;
    EXPECT_EQ(track.releaseTimeSamples.load(), c.samples) << c.milliseconds;
    EXPECT_EQ(track.threshold.load(), 0.5f);
    EXPECT_EQ(track.gain.load(), 2.0f);
  }

  RenderStateWrapper wrapper;
  wrapper.setTrackSettings(1, std::nullopt, std::nullopt, std::nullopt,
                           std::numeric_limits<float>::quiet_NaN(), std::nullopt);
  // A NaN time must not reach the integer conversion, whose result would be undefined; the attack
  // reads 960, which is 20 ms.
  EXPECT_EQ(wrapper.state()->tracks[0].attackTimeSamples.load(), 960u);
  // Ids 0 and 257 lie just outside 1..256. The loop checks every track, so a write that landed on
  // a wrong slot would show.
  wrapper.setTrackSettings(0, 0.9f, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  wrapper.setTrackSettings(257, 0.9f, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  for (const auto& track : wrapper.state()->tracks) EXPECT_EQ(track.threshold.load(), 0.01f);
}

}  // namespace
}  // namespace zx4::render
