/*
 * Checks how bus models in the bus store become slots of the render state, on an engine with
 * simulated hardware. A test changes the models through the store, then starts the engine or calls
 * sync() to carry them over. On a started engine, settle() has to come before the slots are read,
 * because edits are held back until callbacks have passed. What a pass refused or left out is
 * counted in the log from a mark taken before that pass.
 */
#include <gtest/gtest.h>

#include "render/bus_slots.hpp"
#include "simulated_engine_fixture.hpp"
#include "support/audio_engine_test_peer.hpp"

namespace zx4 {
namespace {

using namespace testing_support;

class BusSyncTest : public SimulatedEngineFixture {
 protected:
  BusSyncTest() {
    run([&]() -> boost::asio::awaitable<void> {
      co_await AudioEngineTestPeer(engine()).busStore()->load();
      co_await AudioEngineTestPeer(engine()).hwLabelStore()->load();
    });
  }

  Bus bus(const std::string& name) {
    Bus result;
    result.id = UUID::random();
    result.name = name;
    return result;
  }

  void add(const Bus& added) {
    run([&]() -> boost::asio::awaitable<void> { co_await AudioEngineTestPeer(engine()).busStore()->add(added); });
  }

  void remove(const UUID& id) {
    run([&]() -> boost::asio::awaitable<void> { co_await AudioEngineTestPeer(engine()).busStore()->remove(id); });
  }

  // Consumers refer to a label by the id returned here, so the label has to be in the store before
  // a sync looks it up. The index counts outputs from zero.
  UUID outputLabel(std::uint16_t index) {
    HWLabel label;
    label.id = UUID::random();
    label.name = "Out " + std::to_string(index);
    label.hwType = HWType::output;
    label.hwIndex = index;
    run([&]() -> boost::asio::awaitable<void> { co_await AudioEngineTestPeer(engine()).hwLabelStore()->add(label); });
    return label.id;
  }

  void sync() {
    const auto part = engine().busSync();
    run([part]() -> boost::asio::awaitable<void> { co_await part->syncBusesToRenderState(); });
  }

  // Asked on the engine's strand, so the lookup can't overlap a sync. An empty result means the
  // bus holds no slot.
  std::optional<std::uint16_t> slotOf(const UUID& id) {
    return onStrand([&] { return engine().busSync()->busSlots().slotOf(id); });
  }

  // Lets the held-back edits go live: callbacks pass, then the engine's
  // publication task finds the grace period over.
  void settle() {
    hardware().renderBuffers(3);
    ASSERT_TRUE(eventually([](AudioEngine& engine) {
      auto* bookkeeping = engine.renderState().bookkeeping();
      // Looks at the whole range of slots, not just those in use, so that an edit still pending on
      // a freed slot is waited for too.
      for (std::uint32_t slot = 0; slot < render::kMaxBuses; ++slot) {
        if (render::Bus_hasPendingEdits(bookkeeping, slot)) return false;
      }
      return true;
    }));
  }

  // Refers to the engine's own state, not a copy: what is read through it changes as edits go
  // live.
  const render::BusState& slot(std::uint16_t index) {
    return engine().renderState().state()->buses[index];
  }
};

// The engine is never started here. The bus gets its slot before activation is tried, so the
// failed activation leaves slot 0 assigned but inactive.
TEST_F(BusSyncTest, AStoppedEngineKeepsTheSlotsButActivatesNothing) {
  const auto monitor = bus("Monitor");
  add(monitor);
  const auto mark = logMark();
  sync();
  EXPECT_EQ(countSince(mark, "Failed to activate bus in RenderState"), 1);
  EXPECT_EQ(slotOf(monitor.id), 0);
  EXPECT_FALSE(slot(0).active.load());
}

TEST_F(BusSyncTest, TheStartRebuildsEveryBusFromItsModel) {
  const UUID left = outputLabel(0);
  const UUID beyondTheDevice = outputLabel(12);
  auto mix = bus("Mix");
  mix.masterGain = -6.0f;
  // Track 1 arrives as index 0 with its pan of -1. The other two don't arrive: one has its last
  // flag false, the other names track 0, and a single rejection is logged between them.
  mix.sources.push_back({UUID::random(), 1, 0.0f, -1.0f, false, false, true, SendPosition::preFader});
  mix.sources.push_back({UUID::random(), 2, 0.0f, 0.0f, false, false, false, SendPosition::postFader});
  mix.sources.push_back({UUID::random(), 0, 0.0f, 0.0f, false, false, true, SendPosition::postFader});
  // Of the three labels, the first id belongs to no stored label and the third has index 12. Both
  // are skipped, which leaves output 0 alone.
  mix.consumers.push_back({UUID::random(), "Speakers", ConsumerType::hwOut, true,
                           HWOutConfig{{UUID::random(), left, beyondTheDevice}, 0}});
  add(mix);
  // Taken before the start, because the start itself makes the pass; no sync() is called here.
  const auto mark = logMark();
  start(kInterface, kInterface);
  settle();
  EXPECT_EQ(countSince(mark, "Bus source rejected by RenderState"), 1);
  EXPECT_EQ(countSince(mark, "Bus consumer hwLabel out of range, skipping"), 2);
  EXPECT_EQ(countSince(mark, "Bus synced to RenderState"), 1);
  ASSERT_TRUE(slot(0).active.load());
  // The model holds decibels and the render state a linear factor: -6 dB gives 10^(-6/20), about
  // 0.501.
  EXPECT_NEAR(slot(0).masterGain.load(), std::pow(10.0f, -6.0f / 20.0f), 1e-6f);
  const auto* sources = slot(0).activeSourceView.load();
  ASSERT_NE(sources, nullptr);
  ASSERT_EQ(sources->count, 1);
  EXPECT_EQ(sources->items[0].trackId, 0);
  EXPECT_EQ(sources->items[0].pan, -1.0f);
  const auto* consumers = slot(0).activeConsumerView.load();
  ASSERT_NE(consumers, nullptr);
  ASSERT_EQ(consumers->count, 1);
  EXPECT_EQ(consumers->items[0].hwOutputCount, 1);
  EXPECT_EQ(consumers->items[0].hwOutputIndices[0], 0);
}

TEST_F(BusSyncTest, ABusKeepsItsSlotAndAFreedSlotGoesToTheNextBus) {
  const auto first = bus("First");
  const auto second = bus("Second");
  add(first);
  add(second);
  start(kInterface, kInterface);
  settle();
  remove(first.id);
  const auto third = bus("Third");
  add(third);
  // This one pass has to release the slot of First and hand it on. First had 0 and Second 1, so
  // Third gets 0 while Second stays where it is.
  sync();
  settle();
  EXPECT_EQ(slotOf(third.id), 0);
  EXPECT_EQ(slotOf(second.id), 1);
  EXPECT_FALSE(slotOf(first.id));
  EXPECT_TRUE(slot(0).active.load());
  EXPECT_TRUE(slot(1).active.load());

  remove(second.id);
  remove(third.id);
  sync();
  settle();
  EXPECT_FALSE(slot(0).active.load());
  EXPECT_FALSE(slot(1).active.load());
}

TEST_F(BusSyncTest, HardwareOutputsSurviveTheFirstStartAndGoWhenTheOutputChanges) {
  auto mix = bus("Mix");
  mix.consumers.push_back({UUID::random(), "Speakers", ConsumerType::hwOut, true,
                           HWOutConfig{{outputLabel(0)}, 0}});
  add(mix);
  // Counts the consumers in the stored model, not in the render state: a change of output removes
  // them from the model itself.
  const auto consumers = [&] {
    return onStrand([&] { return AudioEngineTestPeer(engine()).busStore()->get(mix.id)->consumers.size(); });
  };
  start(kInterface, kInterface);
  EXPECT_EQ(consumers(), 1u);
  stop();
  const auto mark = logMark();
  // The input stays the same and the output moves to another device, so consumers tied to the old
  // device's outputs are cleared. The first start had no earlier output to differ from and kept
  // them.
  start(kInterface, kMonitorOut);
  EXPECT_EQ(countSince(mark, "[start] step 9b: clearAllHwConsumers done"), 1);
  EXPECT_EQ(consumers(), 0u);
}

TEST_F(BusSyncTest, TheBusAfterTheLastSlotIsLeftOut) {
  std::vector<Bus> buses;
  // One more than the 256 slots, which are numbered 0 to 255. Slots are given in the order the
  // buses were added, so the last bus, at index 256, finds none.
  for (int i = 0; i < 257; ++i) buses.push_back(bus("Bus " + std::to_string(i)));
  run([&]() -> boost::asio::awaitable<void> {
    for (const auto& added : buses) co_await AudioEngineTestPeer(engine()).busStore()->add(added);
  });
  const auto mark = logMark();
  sync();
  EXPECT_EQ(countSince(mark, "Bus slot pool exhausted, bus not synced"), 1);
  EXPECT_EQ(slotOf(buses[255].id), 255);
  EXPECT_FALSE(slotOf(buses[256].id));
}

}  // namespace
}  // namespace zx4
