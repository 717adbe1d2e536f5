// Nothing the audio thread may still be reading is rewritten, reset or freed
// until the callback counter has advanced by two, or the unit is stopped.

#include <gtest/gtest.h>

#include "render/bus_slots.hpp"
#include "render/render_grace.hpp"
#include "render/ring_retirement.hpp"
#include "render/track_slots.hpp"
#include "render_fixture.hpp"

namespace zx4::render {
namespace {

using testing::RenderFixture;

// Each test starts with bus buffers in place and the unit marked as running, which is what makes
// edits wait. No real audio thread runs: renderCallbacks() moves the callback counter, so a test
// decides exactly when the wait is over.
class SafeReuse : public ::testing::Test {
 protected:
  SafeReuse() {
    fixture.allocateBusBuffers();
    RenderState_setOutputUnitRunning(fixture.state(), true);
  }

  // The list a callback would pick up now. Tests compare its address to tell a swap of lists from
  // a rewrite in place.
  const BusSourceView* liveSources(std::uint32_t slot) {
    return fixture->buses[slot].activeSourceView.load();
  }

  RenderFixture fixture;
};

TEST_F(SafeReuse, SecondListEditWaitsForTwoCallbacks) {
  ASSERT_TRUE(Bus_activate(fixture.bookkeeping(), 0, 2));
  ASSERT_TRUE(Bus_addSource(fixture.bookkeeping(), 0, 1, 1.0f));
  const BusSourceView* first = liveSources(0);
  EXPECT_EQ(first->count, 1);
  EXPECT_FALSE(Bus_hasPendingEdits(fixture.bookkeeping(), 0));

  // The view the audio thread may still be reading must not be rewritten.
  ASSERT_TRUE(Bus_addSource(fixture.bookkeeping(), 0, 2, 1.0f));
  // This edit joins the waiting one. Both report success, although the audio side sees neither
  // yet.
  ASSERT_TRUE(Bus_updateSource(fixture.bookkeeping(), 0, 1, true, false, 0.5f, 0.0f));
  EXPECT_EQ(liveSources(0), first);
  EXPECT_EQ(first->count, 1);
  EXPECT_FALSE(first->items[0].mute);
  // The comparison yields 0 or 1 and so picks the list that is not live: if the first one is live,
  // the index is 1.
  const BusSourceView& spare = fixture->buses[0].sourceViews[first == &fixture->buses[0].sourceViews[0]];
  // The spare was live until the first add, so a callback may still hold it. It must stay empty
  // too, not just unpublished.
  EXPECT_EQ(spare.count, 0);
  EXPECT_TRUE(Bus_hasPendingEdits(fixture.bookkeeping(), 0));

  fixture.renderCallbacks(1);
  // The result is the number of slots still waiting. One callback is not enough, as it may have
  // begun before the swap.
  EXPECT_EQ(RenderState_publishPendingEdits(fixture.bookkeeping()), 1u);
  EXPECT_EQ(liveSources(0), first);

  fixture.renderCallbacks(1);
  EXPECT_EQ(RenderState_publishPendingEdits(fixture.bookkeeping()), 0u);
  // Both waiting edits arrive in a single swap, so the audio side never sees one without the
  // other.
  const BusSourceView* second = liveSources(0);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->count, 2);
  EXPECT_TRUE(second->items[0].mute);
  EXPECT_EQ(second->items[0].gain, 0.5f);
}

TEST_F(SafeReuse, ReactivationWaitsAndPublishesTheWholeSlotOnce) {
  ASSERT_TRUE(Bus_activate(fixture.bookkeeping(), 3, 2));
  Bus_addSource(fixture.bookkeeping(), 3, 0, 1.0f);
  Bus_setMasterGain(fixture.bookkeeping(), 3, 0.5f);
  EXPECT_TRUE(fixture->buses[3].active.load());

  // A full sync: deactivate, activate, refill.
  ASSERT_TRUE(Bus_deactivate(fixture.bookkeeping(), 3));
  EXPECT_FALSE(fixture->buses[3].active.load());
  ASSERT_TRUE(Bus_activate(fixture.bookkeeping(), 3, 1));
  // Bookkeeping already counts the bus as active while the block's own flag stays false until the
  // slot can be published.
  EXPECT_TRUE(Bus_isActive(fixture.bookkeeping(), 3));
  EXPECT_FALSE(fixture->buses[3].active.load());
  Bus_setMasterGain(fixture.bookkeeping(), 3, 0.25f);
  for (std::uint32_t t = 4; t < 10; ++t) ASSERT_TRUE(Bus_addSource(fixture.bookkeeping(), 3, t, 1.0f));
  const std::uint16_t outputs[] = {0};
  ASSERT_TRUE(Bus_addHwConsumer(fixture.bookkeeping(), 3, 0, outputs, 1, 0));

  float gain = 0;
  // The getter answers with the value asked for, not the one the audio side still has.
  ASSERT_TRUE(Bus_getMasterGain(fixture.bookkeeping(), 3, &gain));
  EXPECT_EQ(gain, 0.25f);
  // The old lists are untouched while a callback may still read them.
  EXPECT_EQ(liveSources(3)->count, 1);

  fixture.renderCallbacks(2);
  EXPECT_EQ(RenderState_publishPendingEdits(fixture.bookkeeping()), 0u);
  const BusState& bus = fixture->buses[3];
  // Flag, channel count, gain and both lists arrive together. The six sources are tracks 4 to 9,
  // and nothing is left of the earlier source, track 0.
  EXPECT_TRUE(bus.active.load());
  EXPECT_EQ(bus.channelCount.load(), 1);
  EXPECT_EQ(bus.masterGain.load(), 0.25f);
  EXPECT_EQ(liveSources(3)->count, 6);
  EXPECT_EQ(liveSources(3)->items[0].trackId, 4);
  EXPECT_TRUE(bus.activeConsumerView.load()->hasActiveHwConsumer);
}

TEST_F(SafeReuse, StoppedUnitAllowsImmediateReuse) {
  // With the unit stopped no callback can be reading, so five edits in a row and a reactivation
  // all take effect at once.
  RenderState_setOutputUnitRunning(fixture.state(), false);
  ASSERT_TRUE(Bus_activate(fixture.bookkeeping(), 0, 2));
  for (std::uint32_t t = 0; t < 5; ++t) Bus_addSource(fixture.bookkeeping(), 0, t, 1.0f);
  EXPECT_EQ(liveSources(0)->count, 5);
  Bus_deactivate(fixture.bookkeeping(), 0);
  Bus_activate(fixture.bookkeeping(), 0, 2);
  EXPECT_TRUE(fixture->buses[0].active.load());
  // Reactivating starts with an empty list; the five earlier sources do not come back.
  EXPECT_EQ(liveSources(0)->count, 0);
}

TEST_F(SafeReuse, CallbackMarksTheUnitRunning) {
  RenderState_setOutputUnitRunning(fixture.state(), false);
  fixture.renderCallbacks(1);
  // A callback is itself proof that the unit runs, so it sets the flag again and edits go back to
  // waiting.
  EXPECT_TRUE(fixture->outputUnitRunning.load());
}

TEST_F(SafeReuse, ReleasedTrackSlotIsNotReusedWithinTheGrace) {
  ASSERT_TRUE(Track_createWithId(fixture.bookkeeping(), 0));
  ASSERT_TRUE(Track_delete(fixture.bookkeeping(), 0));
  // A callback may still be rendering the deleted track, so slot 0 is refused by number and passed
  // over by the search, which gives slot 1.
  EXPECT_FALSE(Track_createWithId(fixture.bookkeeping(), 0));
  EXPECT_EQ(Track_create(fixture.bookkeeping()), 1);
  fixture.renderCallbacks(2);
  EXPECT_EQ(Track_create(fixture.bookkeeping()), 0);
}

TEST_F(SafeReuse, UnpublishedRingIsFreedOnlyAfterTheGrace) {
  ASSERT_TRUE(Track_createWithId(fixture.bookkeeping(), 0));
  RingBufferSPMC* ring = ringbuffer_create(1024);
  // The call returns the ring it replaces: null the first time, then this ring when it is taken
  // out.
  EXPECT_EQ(Track_setRingBuffer(fixture.bookkeeping(), 0, ring), nullptr);
  EXPECT_EQ(Track_setRingBuffer(fixture.bookkeeping(), 0, nullptr), ring);
  // No callback has passed since the ring was taken out, so destroying it only parks it. The
  // memory goes when a later publish finds the wait is over.
  ringbuffer_destroy(ring);
  ASSERT_EQ(fixture.bookkeeping()->parkedRings.size(), 1u);

  fixture.renderCallbacks(1);
  RenderState_publishPendingEdits(fixture.bookkeeping());
  EXPECT_EQ(fixture.bookkeeping()->parkedRings.size(), 1u);
  fixture.renderCallbacks(1);
  RenderState_publishPendingEdits(fixture.bookkeeping());
  EXPECT_TRUE(fixture.bookkeeping()->parkedRings.empty());
  EXPECT_TRUE(fixture.bookkeeping()->boundRings.empty());
}

TEST_F(SafeReuse, RingReleasedWhileStillPublishedStaysUntilUnpublished) {
  ASSERT_TRUE(Bus_activate(fixture.bookkeeping(), 0, 2));
  RingBufferSPMC* ring = ringbuffer_create(1024);
  ASSERT_TRUE(Bus_attachWsRingBuffer(fixture.bookkeeping(), 0, ring));
  ringbuffer_destroy(ring);  // the owner let go too early
  // Three callbacks are more than the wait needs, but time alone does not free a ring the bus
  // still points to.
  fixture.renderCallbacks(3);
  RenderState_publishPendingEdits(fixture.bookkeeping());
  EXPECT_EQ(fixture.bookkeeping()->parkedRings.size(), 1u);
  EXPECT_EQ(fixture->buses[0].wsRingBuffer.load(), ring);  // still valid memory

  // Only now does the wait begin to count, so two more callbacks are needed before the ring can
  // go.
  EXPECT_EQ(Bus_detachWsRingBuffer(fixture.bookkeeping(), 0), ring);
  fixture.renderCallbacks(2);
  RenderState_publishPendingEdits(fixture.bookkeeping());
  EXPECT_TRUE(fixture.bookkeeping()->parkedRings.empty());
}

TEST(SafeReuseTeardown, RingsOutliveTheirBlockSafely) {
  RingBufferSPMC* published = ringbuffer_create(64);
  RingBufferSPMC* parked = ringbuffer_create(64);
  {
    RenderFixture fixture;
    RenderState_setOutputUnitRunning(fixture.state(), true);
    Track_createWithId(fixture.bookkeeping(), 0);
    Track_createWithId(fixture.bookkeeping(), 1);
    Track_setRingBuffer(fixture.bookkeeping(), 0, published);
    Track_setRingBuffer(fixture.bookkeeping(), 1, parked);
    Track_setRingBuffer(fixture.bookkeeping(), 1, nullptr);
    ringbuffer_destroy(parked);  // freed with the block
  }
  // The block clears the ring's link to it on teardown. Otherwise destroying the ring afterwards
  // would reach into a block that is gone.
  EXPECT_EQ(published->publishedIn, nullptr);
  ringbuffer_destroy(published);
}

TEST(SafeReuseTeardown, ARingMovedToAnotherBlockIsRetiredByThatBlock) {
  RenderFixture first;
  RenderFixture second;
  for (RenderFixture* fixture : {&first, &second}) {
    RenderState_setOutputUnitRunning(fixture->state(), true);
    ASSERT_TRUE(Track_createWithId(fixture->bookkeeping(), 0));
  }
  RingBufferSPMC* ring = ringbuffer_create(64);
  Track_setRingBuffer(first.bookkeeping(), 0, ring);
  Track_setRingBuffer(first.bookkeeping(), 0, nullptr);
  // Publishing the ring in the second block moves its binding there at once, although the first
  // block has seen no callback since it was taken out.
  Track_setRingBuffer(second.bookkeeping(), 0, ring);
  EXPECT_TRUE(first.bookkeeping()->boundRings.empty());
  EXPECT_EQ(second.bookkeeping()->boundRings.size(), 1u);

  ringbuffer_destroy(ring);  // still published in the second block
  EXPECT_TRUE(first.bookkeeping()->parkedRings.empty());
  // Parking follows the binding, so it is the second block's callbacks that decide when the ring
  // may be freed.
  ASSERT_EQ(second.bookkeeping()->parkedRings.size(), 1u);
  Track_setRingBuffer(second.bookkeeping(), 0, nullptr);
  second.renderCallbacks(2);
  // The result is the number of rings still parked.
  EXPECT_EQ(reclaimParkedRings(second.bookkeeping()), 0u);
  EXPECT_TRUE(second.bookkeeping()->boundRings.empty());
}

}  // namespace
}  // namespace zx4::render
