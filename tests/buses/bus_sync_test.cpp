// The full synchronisation against the real render core on the simulated
// interface: slots, channel layouts, sends, hardware outputs through their
// labels, the pool's limit, and the hot updates that follow it.

#include <gtest/gtest.h>

#include <cmath>

#include "buses/bus_engine_fixture.hpp"
#include "buses/bus_json.hpp"
#include "support/audio_engine_test_peer.hpp"

namespace zx4 {
namespace {

using namespace BusTests;
using test::runSync;

class BusSyncTest : public BusEngineFixture {
 protected:
  Bus busWith(std::string name, std::uint8_t channels = 2) {
    Bus bus = plainBus(std::move(name));
    bus.channelCount = channels;
    return bus;
  }
};

TEST_F(BusSyncTest, BusesKeepTheirSlotsAndAFreedSlotGoesToTheNextNewBus) {
  start();
  // The declarators are evaluated from left to right, so A, B and C are added in that order and
  // get slots 0, 1 and 2.
  const Bus a = addBus(busWith("A")), b = addBus(busWith("B")), c = addBus(busWith("C"));
  sync();
  EXPECT_EQ(slotOf(a.id), std::optional<std::uint16_t>(0));
  EXPECT_EQ(slotOf(b.id), std::optional<std::uint16_t>(1));
  EXPECT_EQ(slotOf(c.id), std::optional<std::uint16_t>(2));

  // The removal goes straight to the store, so the next sync sees A gone and D new at once. D
  // still gets slot 0, which means the slots of vanished buses must be given back before new ones
  // are handed out. B and C stay where they are.
  run([&]() -> boost::asio::awaitable<void> { co_await AudioEngineTestPeer(*engine_).busStore()->remove(a.id); });
  const Bus d = addBus(busWith("D"));
  sync();
  settle();
  EXPECT_EQ(slotOf(d.id), std::optional<std::uint16_t>(0));
  EXPECT_EQ(slotOf(b.id), std::optional<std::uint16_t>(1));
  EXPECT_EQ(slotOf(c.id), std::optional<std::uint16_t>(2));
  EXPECT_EQ(slotOf(a.id), std::nullopt);
  EXPECT_EQ(onStrand([&] { return engine_->busSync()->busSlots().occupied().size(); }), 3u);
  for (const std::uint16_t slot : {0, 1, 2}) EXPECT_TRUE(liveBus(slot).active.load()) << slot;
  EXPECT_FALSE(liveBus(3).active.load());
}

TEST_F(BusSyncTest, OneChannelMixesMonoAndEveryOtherCountStereo) {
  start();
  std::vector<Bus> buses;
  for (const std::uint8_t channels : {1, 2, 0, 3}) buses.push_back(addBus(busWith("Ch" + std::to_string(channels), channels)));
  sync();
  settle();
  // A count of 1 stays 1, while 2, 0 and 3 all become 2, so the stored count may differ from what
  // the slot mixes.
  const std::vector<int> expected = {1, 2, 2, 2};
  for (std::size_t i = 0; i < buses.size(); ++i) {
    EXPECT_EQ(liveBus(*slotOf(buses[i].id)).channelCount.load(), expected[i]) << int(buses[i].channelCount);
  }
}

TEST_F(BusSyncTest, OnlyEnabledSendsReachTheSlotAndThePositionIsNotPassedOn) {
  start();
  Bus bus = busWith("Sends");
  BusSource pre = sendOf(1), disabled = sendOf(2), post = sendOf(3);
  pre.position = SendPosition::preFader;
  pre.gain = -6.0f;
  pre.pan = -0.5f;
  disabled.enabled = false;
  bus.sources = {pre, disabled, post};
  bus.masterGain = -6.0f;
  bus.masterMute = true;
  addBus(bus);
  sync();
  settle();
  const std::uint16_t slot = *slotOf(bus.id);
  const auto& sources = liveSources(slot);
  ASSERT_EQ(sources.count, 2);
  // The render core counts tracks from 0: track 1 becomes 0 and track 3 becomes 2. The latter lies
  // at index 1 because the disabled send between them is skipped and leaves no gap.
  EXPECT_EQ(sources.items[0].trackId, 0);
  // Decibels become a linear factor on the way: 10^(-6/20) = 0.501187.
  EXPECT_NEAR(sources.items[0].gain, 0.501187f, 1e-6f);
  EXPECT_EQ(sources.items[0].pan, -0.5f);
  EXPECT_EQ(sources.items[1].trackId, 2);
  // One send is pre-fader in the bus and the other is not, yet both arrive with the same position.
  EXPECT_EQ(sources.items[0].position, sources.items[1].position);
  EXPECT_NEAR(liveBus(slot).masterGain.load(), 0.501187f, 1e-6f);
  EXPECT_TRUE(liveBus(slot).masterMute.load());
}

TEST_F(BusSyncTest, HardwareOutputsAreResolvedThroughTheirLabels) {
  const HWLabel out1 = addLabel(HWType::output, 0), out2 = addLabel(HWType::output, 1),
                out3 = addLabel(HWType::output, 2), beyond = addLabel(HWType::output, 12);
  start();
  Bus bus = busWith("Outs");
  Consumer stream = browserConsumer();
  Consumer partly = hwOutConsumer({UUID::random(), out2.id}, 1);
  Consumer three = hwOutConsumer({out1.id, out2.id, out3.id});
  Consumer nothingValid = hwOutConsumer({beyond.id});
  Consumer disabled = hwOutConsumer({out1.id});
  disabled.enabled = false;
  // Of the five, two reach the slot. The stream is not a hardware output, nothingValid has no
  // usable label, since index 12 lies beyond the 8 outputs, and disabled is off. partly loses its
  // unknown label but goes on with out2.
  bus.consumers = {stream, partly, three, nothingValid, disabled};
  addBus(bus);
  sync();
  settle();

  const auto& consumers = liveConsumers(*slotOf(bus.id));
  ASSERT_EQ(consumers.count, 2);
  EXPECT_EQ(consumers.items[0].consumerId, 1);  // its place among the bus's consumers
  EXPECT_EQ(consumers.items[0].hwOutputCount, 1);
  EXPECT_EQ(consumers.items[0].hwOutputIndices[0], 1);
  EXPECT_EQ(consumers.items[0].busChannel, 1);
  // Places count the skipped consumers too: the stream is 0, so partly is 1 and three is 2.
  EXPECT_EQ(consumers.items[1].consumerId, 2);
  EXPECT_EQ(consumers.items[1].hwOutputCount, 2);  // the render core keeps the first two
  EXPECT_EQ(consumers.items[1].hwOutputIndices[0], 0);
  EXPECT_EQ(consumers.items[1].hwOutputIndices[1], 1);
  EXPECT_TRUE(consumers.hasActiveHwConsumer);
  // out3 adds no warning: its label is in range, and it is dropped by the limit of two outputs
  // instead.
  const auto skipped = logs_.find("warning", "Bus consumer hwLabel out of range, skipping");
  ASSERT_EQ(skipped.size(), 2u);  // the unknown label, and the one beyond the device
  EXPECT_EQ(test::metadataValue(skipped[1], "labelId"), beyond.id.text());
  EXPECT_EQ(test::metadataValue(skipped[1], "maxOutputChannel"), "8");
}

TEST_F(BusSyncTest, TheTwoHundredFiftySeventhBusFindsNoSlot) {
  std::vector<Bus> buses;
  for (int i = 0; i < 257; ++i) buses.push_back(busWith("Bus " + std::to_string(i)));
  BusesFile file{3, buses};
  test::writeText(home_.stateFile("buses.json"), encodeBusesFile(file).pretty());
  run([this]() -> boost::asio::awaitable<void> { co_await AudioEngineTestPeer(*engine_).busStore()->load(); });
  start();

  // Slots follow the order of the list, so bus i gets slot i and the pool of 256 runs out at index
  // 256. The bus left over is reported once, by name, and the others keep their slots.
  const auto slots = onStrand([&] { return engine_->busSync()->busSlots().slotsByBus(); });
  ASSERT_EQ(slots.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(slots.at(buses[i].id), i);
  EXPECT_FALSE(slots.contains(buses[256].id));
  const auto exhausted = logs_.find("error", "Bus slot pool exhausted, bus not synced");
  ASSERT_EQ(exhausted.size(), 1u);
  EXPECT_EQ(test::metadataValue(exhausted[0], "busName"), "Bus 256");
  EXPECT_EQ(test::metadataValue(exhausted[0], "maxBuses"), "256");
}

// start is never called here. Slots are given out all the same, so B gets 1, but activation fails
// in the render core and is logged once for each of the two buses.
TEST_F(BusSyncTest, WhileStoppedEveryBusKeepsItsSlotAndNoSlotIsActive) {
  const Bus a = addBus(busWith("A")), b = addBus(busWith("B"));
  sync();
  EXPECT_EQ(slotOf(b.id), std::optional<std::uint16_t>(1));
  EXPECT_EQ(logs_.find("error", "Failed to activate bus in RenderState").size(), 2u);
  EXPECT_FALSE(liveBus(*slotOf(a.id)).active.load());
}

TEST_F(BusSyncTest, HotUpdatesOfMasterAndSendGainsLeaveTheSlotRunning) {
  start();
  Bus bus = busWith("Hot");
  const BusSource send = sendOf(1);
  bus.sources = {send};
  addBus(bus);
  sync();
  settle();
  const std::uint16_t slot = *slotOf(bus.id);
  // This value is a marker: a full sync sets the meter to zero, a hot update leaves it to decay.
  // It has to be written after the first sync has settled, or that sync could wipe it.
  liveBus(slot).rmsSquared[0].store(0.25f);  // as if the bus had been playing

  // Braced lists inside a coroutine trip g++ 12, so the changes are built first.
  const std::vector<BusChange> master = {BusChanges::MasterGain{-6.0f}};
  const std::vector<BusSourceChange> level = {BusSourceChanges::Gain{-12.0f}, BusSourceChanges::Pan{0.5f}};
  run([&]() -> boost::asio::awaitable<void> {
    co_await service_->updateBus(bus.id, master);
    co_await service_->updateSource(send.id, bus.id, level);
  });
  settle();
  EXPECT_NEAR(liveBus(slot).masterGain.load(), 0.501187f, 1e-6f);
  EXPECT_NEAR(liveSources(slot).items[0].gain, 0.251189f, 1e-6f);
  EXPECT_EQ(liveSources(slot).items[0].pan, 0.5f);
  EXPECT_GT(liveBus(slot).rmsSquared[0].load(), 0.1f);  // still decaying: no full sync ran
  // The engine here is the real one and puts nothing in this list, so a sync would not show up in
  // it; the meter above is the evidence that none ran.
  EXPECT_EQ(events_, (Events{"broadcast", "broadcast"}));
  EXPECT_EQ(broadcaster_->lastSlots.at(bus.id), slot);

  const std::vector<BusChange> mono = {BusChanges::ChannelCount{1}};
  run([&]() -> boost::asio::awaitable<void> { co_await service_->updateBus(bus.id, mono); });
  settle();
  EXPECT_EQ(liveBus(slot).rmsSquared[0].load(), 0.0f);  // a full sync starts the meters afresh
  // The full sync applies the stored -6 dB again, so a gain set by a hot update is not lost.
  EXPECT_NEAR(liveBus(slot).masterGain.load(), 0.501187f, 1e-6f);
}

}  // namespace
}  // namespace zx4
