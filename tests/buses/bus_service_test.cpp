/*
 * Drives the bus service against a store on a temporary state file, with recording doubles for the
 * engine, the broadcaster and the sessions. The doubles append to one shared event list, so a test
 * can check both which calls an edit caused and the order they came in. An accepted edit goes
 * through the store, then at most one render action, then a broadcast; a refused one must leave
 * the list empty. The fixture clears the list before each test body, so the expected lists hold
 * just the events of the edits under test.
 */
#include "buses/bus_service.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "buses/bus_service_error.hpp"
#include "buses/bus_test_support.hpp"
#include "support/store_pool.hpp"

namespace zx4 {
namespace {

using namespace BusTests;
using test::runSync;

// Member order matters: home and events come first because the store's path and the doubles use
// them, and members are built in declaration order. The buses and consumers follow the service,
// yet are ready when the constructor body runs.
class BusServiceTest : public testing::Test {
 protected:
  BusServiceTest()
      : store(std::make_shared<BusStore>(test::storePool(), home.stateFile("buses.json"))),
        engine(std::make_shared<RecordingBusEngine>(events, store)),
        broadcaster(std::make_shared<RecordingBroadcaster>(events)),
        service(store, engine, broadcaster, std::make_shared<RecordingSessions>(events)) {
    runSync(store->load());
    for (Bus* bus : {&main, &monitor}) runSync(store->add(*bus));
    main.sources = {send};
    runSync(store->addSource(send, main.id));
    monitor.consumers = {stream, output};
    for (const Consumer& consumer : monitor.consumers) runSync(store->addConsumer(consumer, monitor.id));
    // The edits above went straight to the store, past the service. This call brings the doubles
    // up to date, so that the engine has slots for both buses, and the clear then drops what it
    // recorded.
    runSync(service.announceExternalBusMutation());
    events.clear();
  }

  // Runs an edit that must fail and hands back its error. An error of an unrelated type is not
  // caught and fails the test, which is how the tests tell a service refusal from a store refusal.
  template <typename Error, typename T>
  static Error refusal(boost::asio::awaitable<T> edit) {
    try {
      runSync(std::move(edit));
    } catch (const Error& error) {
      return error;
    }
    // Standing after the try block, this throw cannot be caught as the expected error, so an
    // accepted edit never passes for a refused one.
    throw std::runtime_error("the edit was not refused");
  }

  test::TemporaryHome home;
  Events events;
  std::shared_ptr<BusStore> store;
  std::shared_ptr<RecordingBusEngine> engine;
  std::shared_ptr<RecordingBroadcaster> broadcaster;
  BusService service;
  Bus main = plainBus("Main");
  Bus monitor = plainBus("Monitor", true);
  BusSource send = sendOf(3);
  Consumer stream = browserConsumer();
  Consumer output = hwOutConsumer();
};

struct BusUpdateCase {
  const char* name;
  std::vector<BusChange> changes;
  Events expected;
  friend void PrintTo(const BusUpdateCase& c, std::ostream* out) { *out << c.name; }
};

class BusUpdates : public BusServiceTest, public testing::WithParamInterface<BusUpdateCase> {};

TEST_P(BusUpdates, OneRenderActionForTheWholeListThenOneBroadcast) {
  const auto placed = runSync(service.updateBus(main.id, GetParam().changes));
  EXPECT_EQ(events, GetParam().expected);
  EXPECT_EQ(placed.bus, store->get(main.id));
  EXPECT_EQ(placed.slot, engine->busSlots().at(main.id));
  EXPECT_EQ(broadcaster->lastBuses, store->all());
}

// Name and colour need no render action, gain and mute go the hot way, and a channel count in the
// list turns the whole list into one full sync. Two gains merge: -6 then -3 gives a single
// hotMaster with -3. The dash stands for a value the list did not touch.
INSTANTIATE_TEST_SUITE_P(
    Table, BusUpdates,
    testing::Values(
        BusUpdateCase{"empty", {}, {"broadcast"}},
        BusUpdateCase{"gainAndChannels", {BusChanges::MasterGain{-6}, BusChanges::ChannelCount{1}}, {"sync", "broadcast"}},
        BusUpdateCase{"twoGains", {BusChanges::MasterGain{-6}, BusChanges::MasterGain{-3}}, {"hotMaster -3 -", "broadcast"}},
        BusUpdateCase{"muteOnly", {BusChanges::MasterMute{true}}, {"hotMaster - true", "broadcast"}},
        BusUpdateCase{"nameAndColour", {BusChanges::Name{"Stage"}, BusChanges::Color{"#ff0000"}}, {"broadcast"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BusServiceTest, ChangesApplyInOrderAndAnAbsentColourClearsIt) {
  const auto placed = runSync(service.updateBus(
      main.id, {BusChanges::Color{"#ff0000"}, BusChanges::Name{"A"}, BusChanges::Name{"B"}, BusChanges::Color{}}));
  EXPECT_EQ(placed.bus.name, "B");
  EXPECT_EQ(placed.bus.color, std::nullopt);
}

struct SourceUpdateCase {
  const char* name;
  std::vector<BusSourceChange> changes;
  Events expected;
  friend void PrintTo(const SourceUpdateCase& c, std::ostream* out) { *out << c.name; }
};

class SourceUpdates : public BusServiceTest, public testing::WithParamInterface<SourceUpdateCase> {};

TEST_P(SourceUpdates, OneRenderActionThenOneBroadcast) {
  const BusSource updated = runSync(service.updateSource(send.id, main.id, GetParam().changes));
  EXPECT_EQ(events, GetParam().expected);
  EXPECT_EQ(service.source(send.id, main.id), updated);
}

// Gain and pan together make one hot update; adding Enabled forces a full sync. The position is
// stored and broadcast without touching the engine.
INSTANTIATE_TEST_SUITE_P(
    Table, SourceUpdates,
    testing::Values(
        SourceUpdateCase{"gainAndPan", {BusSourceChanges::Gain{-6}, BusSourceChanges::Pan{0.5f}}, {"hotSource 3", "broadcast"}},
        SourceUpdateCase{"gainAndEnabled", {BusSourceChanges::Gain{-6}, BusSourceChanges::Enabled{false}}, {"sync", "broadcast"}},
        SourceUpdateCase{"positionOnly", {BusSourceChanges::Position{SendPosition::preFader}}, {"broadcast"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A pan of 1.7 is stored as 1 and -3 as -1. The engine must receive the clamped send, not the
// requested pan, or the mix and the stored state would disagree.
TEST_F(BusServiceTest, PanIsClampedAndTheHotUpdateCarriesTheStoredSend) {
  for (const auto& [pan, stored] : {std::pair{1.7f, 1.0f}, std::pair{-3.0f, -1.0f}}) {
    const BusSource updated = runSync(service.updateSource(send.id, main.id, {BusSourceChanges::Pan{pan}}));
    EXPECT_EQ(updated.pan, stored);
    EXPECT_EQ(engine->lastSource, updated);
  }
}

TEST_F(BusServiceTest, TheProtectedBusKeepsItsNameItsFlagAndItsStream) {
  runSync(service.updateBus(monitor.id, {BusChanges::Name{"Monitor"}}));  // its own name is accepted
  events.clear();

  // Although Protected{false} comes first in the list, the rename is still refused, so this list
  // cannot lift the protection and then make use of it.
  auto renamed = refusal<BusServiceError>(
      service.updateBus(monitor.id, {BusChanges::Protected{false}, BusChanges::Name{"Other"}}));
  EXPECT_EQ(renamed, BusServiceError::renameProtectedBus("Monitor"));
  EXPECT_STREQ(renamed.what(), "Cannot rename protected bus");

  // With no rename in the list the change gets past the service, and the refusal comes from the
  // store; hence the other error type.
  auto unprotected = refusal<BusStoreError>(service.updateBus(monitor.id, {BusChanges::Protected{false}}));
  EXPECT_EQ(unprotected.kind(), BusStoreErrorCase::unprotectProtectedBus);

  EXPECT_EQ(refusal<BusServiceError>(service.deleteBus(monitor.id)),
            BusServiceError::deleteProtectedBus("Monitor"));
  EXPECT_EQ(refusal<BusServiceError>(service.reapBus(monitor.id)),
            BusServiceError::deleteProtectedBus("Monitor"));
  EXPECT_EQ(refusal<BusServiceError>(service.removeConsumer(stream.id, monitor.id)),
            BusServiceError::removeProtectedBusStream("Monitor"));
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(store->get(monitor.id)->isProtected);

  runSync(service.removeConsumer(output.id, monitor.id));  // its hardware outputs may go
  EXPECT_EQ(events, (Events{"sync", "broadcast"}));
}

// The error type depends on the call: deleteBus passes on the store's error, while the two updates
// raise the service's own. Empty change lists are refused as well, so the lookup does not wait for
// something to change.
TEST_F(BusServiceTest, UnknownIdsAreRefusedBeforeAnythingHappens) {
  const UUID unknown = UUID::random();
  EXPECT_EQ(refusal<BusStoreError>(service.deleteBus(unknown)).kind(), BusStoreErrorCase::notFound);
  EXPECT_EQ(refusal<BusServiceError>(service.updateBus(unknown, {})), BusServiceError::busNotFound());
  EXPECT_EQ(refusal<BusServiceError>(service.updateSource(unknown, main.id, {})), BusServiceError::sourceNotFound());
  EXPECT_EQ(refusal<BusServiceError>(service.updateSource(send.id, unknown, {})), BusServiceError::sourceNotFound());
  EXPECT_TRUE(events.empty());
}

// An infinite pan is refused and not clamped to 1, unlike the finite 1.7 in the pan test, so the
// finite check has to come before the clamping.
TEST_F(BusServiceTest, NonFiniteLevelsAreRefusedBeforeTheStore) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float infinity = std::numeric_limits<float>::infinity();
  const std::vector<std::vector<BusSourceChange>> sourceEdits = {
      {BusSourceChanges::Gain{nan}}, {BusSourceChanges::Pan{infinity}}, {BusSourceChanges::Pan{-infinity}}};
  for (const auto& changes : sourceEdits) {
    EXPECT_EQ(refusal<BusStoreError>(service.updateSource(send.id, main.id, changes)).kind(),
              BusStoreErrorCase::notFinite);
  }
  const auto error = refusal<BusStoreError>(service.updateBus(main.id, {BusChanges::MasterGain{infinity}}));
  EXPECT_STREQ(error.what(), "Value of masterGain must be a finite number");
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(store->get(main.id), std::optional<Bus>(main));
}

TEST_F(BusServiceTest, ASessionBusKeepsItsSessionInStep) {
  Bus session = plainBus("Session A");
  session.sessionId = UUID::random();
  runSync(store->add(session));
  runSync(service.announceExternalBusMutation());
  events.clear();

  // The rename reaches the session ahead of the broadcast and needs no sync. Reaping removes the
  // session first, then syncs, which frees the slot before the broadcast lists the slots.
  runSync(service.updateBus(session.id, {BusChanges::Name{"Session B"}}));
  runSync(service.reapBus(session.id));
  EXPECT_EQ(events, (Events{"renameSession " + session.sessionId->text() + " Session B", "broadcast",
                            "removeSession " + session.sessionId->text(), "sync", "broadcast"}));
  EXPECT_FALSE(engine->busSlots().contains(session.id));
  EXPECT_FALSE(broadcaster->lastSlots.contains(session.id));
}

TEST_F(BusServiceTest, ANewBusIsBroadcastWithTheSlotItWasGiven) {
  const auto placed = runSync(service.createBus("Stage", 1, "#123456"));
  EXPECT_EQ(events, (Events{"sync", "broadcast"}));
  // Main and Monitor already hold slots, so the third bus gets slot 2. The sync must precede the
  // broadcast, which carries that slot.
  EXPECT_EQ(placed.slot, std::optional<std::uint16_t>(2));
  EXPECT_EQ(broadcaster->lastSlots.at(placed.bus.id), 2);
  EXPECT_EQ(placed.bus, store->get(placed.bus.id));
  EXPECT_EQ(placed.bus.masterGain, 0.0f);
  EXPECT_FALSE(placed.bus.isProtected);
  EXPECT_EQ(service.bus(placed.bus.id), placed);

  events.clear();
  EXPECT_EQ(refusal<BusStoreError>(service.createBus("Main", 2, std::nullopt)).kind(), BusStoreErrorCase::duplicateName);
  EXPECT_TRUE(events.empty());
}

TEST_F(BusServiceTest, ForwardedEditsSyncFullyAndBroadcast) {
  const BusSource second = sendOf(4);
  const Consumer extra = hwOutConsumer();
  runSync(service.addSource(second, main.id));
  runSync(service.removeSource(send.id, main.id));
  runSync(service.addConsumer(extra, main.id));
  EXPECT_EQ(events, (Events{"sync", "broadcast", "sync", "broadcast", "sync", "broadcast"}));
  EXPECT_EQ(service.sources(main.id), (std::vector<BusSource>{second}));
  EXPECT_EQ(service.consumers(main.id), (std::vector<Consumer>{extra}));
}

TEST_F(BusServiceTest, ReloadKeepsTheBusesOfLiveSessions) {
  Bus session = plainBus("Session");
  session.sessionId = UUID::random();
  runSync(store->add(session));
  // The count covers Main, Monitor and the session bus, which was added straight to the store and
  // must still be there, in last place, after the reload.
  EXPECT_EQ(runSync(service.reload()), 3u);
  EXPECT_EQ(events, (Events{"sync", "broadcast"}));
  ASSERT_EQ(broadcaster->lastBuses.size(), 3u);
  EXPECT_EQ(broadcaster->lastBuses.back(), session);
  EXPECT_EQ(service.storagePath(), home.stateFile("buses.json"));
}

TEST_F(BusServiceTest, AFailedSaveStopsTheRoadAndLeavesTheListAsItWas) {
  // A regular file where the state folder should be: no write can succeed.
  test::writeText(home.path() / "blocked", "");
  auto blockedStore = std::make_shared<BusStore>(test::storePool(), home.path() / "blocked" / "buses.json");
  // Sharing the fixture's doubles means that a sync or broadcast made despite the failed save
  // would show up in events.
  BusService blocked(blockedStore, engine, broadcaster, nullptr);
  EXPECT_EQ(refusal<BusStoreError>(blocked.createBus("Stage", 2, std::nullopt)).kind(), BusStoreErrorCase::ioError);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(blockedStore->all().empty());
}

}  // namespace
}  // namespace zx4
