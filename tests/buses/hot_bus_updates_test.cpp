/*
 * Edits the gain, mute and sends of a bus while its slot is live, then checks both the values in
 * the render state and the records logged. The functions under test get the bookkeeping, a slot
 * map and a bus id, and reach the slot through the map. A bus the map does not know must change
 * nothing and leave a warning.
 */
#include "buses/hot_bus_updates.hpp"

#include <gtest/gtest.h>

#include "render/bus_slots.hpp"
#include "render/render_state_wrapper.hpp"
#include "settings/store_test_support.hpp"

namespace zx4 {
namespace {

constexpr std::uint16_t kSlot = 3;
// Track slots count from 0 and track ids from 1, so id 5 is held as slot 4.
constexpr std::uint32_t kTrackSlot = 4;  // track 5

// One active stereo bus slot holding a send of track 5, with meters that
// have seen signal. The unit is stopped, so every edit is published at once.
class HotBusUpdates : public testing::Test {
 protected:
  HotBusUpdates() {
    renderState.allocateBusBuffers();
    render::Bus_activate(renderState.bookkeeping(), kSlot, 2);
    render::Bus_addSource(renderState.bookkeeping(), kSlot, kTrackSlot, 1.0f);
    renderState.publishPendingEdits();
    // A known reading other than zero, set after the slot is active, so that a test can tell an
    // edit in place from one that resets the meters.
    state()->buses[kSlot].peak[0].store(0.5f);
    send.id = UUID::random();
    send.trackId = 5;
  }

  render::RenderState* state() { return renderState.state(); }
  // Loads the view again on each call, so it reads the source list in force at that moment. Item 0
  // is the one send the fixture adds.
  const render::BusSourceState& liveSend() {
    return state()->buses[kSlot].activeSourceView.load()->items[0];
  }
  float masterGain() { return state()->buses[kSlot].masterGain.load(); }
  bool masterMute() { return state()->buses[kSlot].masterMute.load(); }

  test::LogCapture logs;
  render::RenderStateWrapper renderState;
  UUID busId = UUID::random();
  BusSlotMap slots{{busId, kSlot}};
  BusSource send;
};

TEST_F(HotBusUpdates, MasterGainBecomesALinearFactorAndMuteIsLeftAlone) {
  // The factor is 10^(dB/20): -6 dB gives 10^-0.3 = 0.501187 and 6 dB gives 10^0.3 = 1.995262.
  for (const auto& [decibels, factor] : {std::pair{0.0f, 1.0f}, std::pair{-6.0f, 0.501187f}, std::pair{6.0f, 1.995262f}}) {
    hotUpdateBusMaster(renderState.bookkeeping(), slots, busId, decibels, std::nullopt);
    EXPECT_NEAR(masterGain(), factor, 1e-6f) << decibels;
    EXPECT_FALSE(masterMute());
  }
  hotUpdateBusMaster(renderState.bookkeeping(), slots, busId, std::nullopt, true);
  EXPECT_TRUE(masterMute());
  // Still the factor of the last pass of the loop, 6 dB, since the call above carried no gain.
  EXPECT_NEAR(masterGain(), 1.995262f, 1e-6f);
  EXPECT_EQ(logs.find("debug", "Hot-updated bus master mute").size(), 1u);
  EXPECT_EQ(logs.find("debug", "Hot-updated bus master gain").size(), 3u);

  hotUpdateBusMaster(renderState.bookkeeping(), slots, busId, std::nullopt, std::nullopt);
  // The shorter text matches the three gain records and the one mute record. The total stays at 4,
  // so a call with neither value logs nothing.
  EXPECT_EQ(logs.find("debug", "Hot-updated bus master").size(), 4u);
}

TEST_F(HotBusUpdates, ASendIsRewrittenInPlaceWithoutResettingTheSlot) {
  send.gain = -6.0f;
  send.pan = -0.5f;
  send.mute = true;
  send.solo = true;
  hotUpdateBusSource(renderState.bookkeeping(), slots, busId, send);
  EXPECT_NEAR(liveSend().gain, 0.501187f, 1e-6f);
  EXPECT_EQ(liveSend().pan, -0.5f);
  EXPECT_TRUE(liveSend().mute);
  EXPECT_TRUE(liveSend().solo);
  EXPECT_TRUE(state()->buses[kSlot].active.load());
  EXPECT_EQ(state()->buses[kSlot].peak[0].load(), 0.5f);  // meters carry on
  const auto records = logs.find("debug", "Hot-updated bus source");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(test::metadataValue(records[0], "trackId"), "5");
  EXPECT_EQ(test::metadataValue(records[0], "slot"), "3");
}

TEST_F(HotBusUpdates, SendsTheSlotDoesNotHoldAreLeftAlone) {
  for (const std::uint16_t trackId : {0, 6, 257}) {
    BusSource other = send;
    other.trackId = trackId;
    other.gain = -20.0f;
    hotUpdateBusSource(renderState.bookkeeping(), slots, busId, other);
  }
  // Still the unity gain the fixture added the send with; -20 dB would read 0.1.
  EXPECT_EQ(liveSend().gain, 1.0f);
  EXPECT_EQ(state()->buses[kSlot].activeSourceView.load()->count, 1);
  EXPECT_EQ(logs.find("debug", "Hot-updated bus source").size(), 3u);  // logged all the same
}

TEST_F(HotBusUpdates, ABusWithoutSlotIsOnlyWarnedAbout) {
  const UUID unsynced = UUID::random();
  hotUpdateBusMaster(renderState.bookkeeping(), slots, unsynced, -20.0f, true);
  hotUpdateBusSource(renderState.bookkeeping(), slots, unsynced, send);
  EXPECT_EQ(masterGain(), 1.0f);
  EXPECT_FALSE(masterMute());
  const auto master = logs.find("warning", "hotUpdateBusMaster: bus has no C slot");
  ASSERT_EQ(master.size(), 1u);
  EXPECT_EQ(test::metadataValue(master[0], "busUUID"), unsynced.text());
  EXPECT_EQ(logs.find("warning", "hotUpdateBusSource: bus has no C slot").size(), 1u);
  // The common head of the success records is searched for, so this covers the master and the send
  // call at once.
  EXPECT_TRUE(logs.find("debug", "Hot-updated").empty());
}

}  // namespace
}  // namespace zx4
