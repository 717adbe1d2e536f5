// The monitor session service over a bus store in a temporary HOME: the
// session bus it clones, re-attachment, names (requested, generated, refused)
// and what a refusal or a failed save leaves behind.

#include "monitoring/monitor_session_service.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <algorithm>

#include "buses/bus_test_support.hpp"
#include "monitoring/monitor_session_error.hpp"
#include "monitoring/session_registry.hpp"
#include "support/failing_file_io.hpp"
#include "support/store_pool.hpp"

namespace zx4 {
namespace {

using namespace BusTests;
using test::runSync;

class MonitorSessionServiceTest : public testing::Test {
 protected:
  // The store is loaded before the bus is added. The body can use the monitor member although it
  // is declared last, because all members are initialised before the body runs.
  MonitorSessionServiceTest() {
    runSync(store->load());
    runSync(store->add(monitor));
  }

  // Runs the coroutine to its end, so an error thrown inside it comes out of this call. The
  // refusal helper and the failed save test depend on that.
  MonitorSessionOutcome open(std::optional<std::string> sessionId, std::optional<std::string> name = {}) {
    return runSync(service->attachOrCreate(std::move(sessionId), std::move(name)));
  }

  // Returns the error so that a test can check its kind, name, limit and status. An unexpected
  // success throws and so fails the test; errors of other types pass through unchanged.
  MonitorSessionError refusal(std::optional<std::string> name) {
    try {
      open(std::nullopt, std::move(name));
    } catch (const MonitorSessionError& error) {
      return error;
    }
    throw std::runtime_error("the session was not refused");
  }

  // Counts by the session id on the bus, so the plain Monitor bus of the fixture is left out.
  std::size_t sessionBusCount() const {
    const auto all = store->all();
    const auto isSessionBus = [](const Bus& bus) { return bus.sessionId.has_value(); };
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), isSessionBus));
  }

  // The order of these members matters, since later initialisers read earlier ones: the store
  // needs home and io, the service needs registry and store, and monitor needs both sources.
  test::TemporaryHome home;
  // The registry's clock reads this value at each call, so a test moves time by assigning to it.
  double now = 0;
  std::shared_ptr<SessionRegistry> registry =
      std::make_shared<SessionRegistry>(SessionRegistry::kMaxSessions, [this] { return now; });
  std::shared_ptr<test::FailingFileIO> io = std::make_shared<test::FailingFileIO>();
  std::shared_ptr<BusStore> store = std::make_shared<BusStore>(test::storePool(), home.stateFile("buses.json"), io);
  std::shared_ptr<MonitorSessionService> service = std::make_shared<MonitorSessionService>(registry, store);
  BusSource kept = sendOf(2);
  // Switched off and at gain -3, so that a clone which dropped either setting would differ from
  // its source.
  BusSource disabled = [] {
    BusSource send = sendOf(5);
    send.enabled = false;
    send.gain = -3;
    return send;
  }();
  // One channel and a master gain of -6, both unlike what a session bus gets, so a clone that
  // merely copied them would be noticed.
  Bus monitor = [this] {
    Bus bus = plainBus("Monitor", true);
    bus.channelCount = 1;
    bus.masterGain = -6;
    bus.sources = {kept, disabled};
    bus.consumers = {browserConsumer()};
    return bus;
  }();
};

TEST_F(MonitorSessionServiceTest, ANewSessionGetsAMutedStereoCloneOfTheMonitorBusKeptOutOfTheFile) {
  const MonitorSessionOutcome outcome = open(std::nullopt);
  ASSERT_TRUE(outcome.createdBus);
  const Bus& bus = *outcome.createdBus;
  EXPECT_EQ(outcome.session.busId, bus.id);
  EXPECT_EQ(outcome.session.name, bus.name);
  EXPECT_NE(bus.name.find('-'), std::string::npos);
  EXPECT_EQ(bus.channelCount, 2);
  EXPECT_EQ(bus.masterGain, 0.0f);
  EXPECT_TRUE(bus.masterMute);
  EXPECT_FALSE(bus.isProtected);
  EXPECT_EQ(bus.sessionId, outcome.session.id);
  ASSERT_EQ(bus.sources.size(), 2u);
  for (std::size_t index = 0; index < 2; ++index) {
    // A cloned source needs an id of its own. Once that is checked, the original id is put back so
    // that one comparison covers all the other fields.
    BusSource copy = bus.sources[index];
    EXPECT_NE(copy.id, monitor.sources[index].id);
    copy.id = monitor.sources[index].id;
    EXPECT_EQ(copy, monitor.sources[index]);
  }
  // The consumer's id is read back from the bus because it is not known beforehand. The rest must
  // match exactly, and the stream is tied to the session by the session id in its configuration.
  const Consumer browser{bus.consumers.at(0).id, "Browser", ConsumerType::websocketPcm, true,
                         WebSocketPcmConfig{outcome.session.id.text()}};
  EXPECT_EQ(bus.consumers, std::vector<Consumer>{browser});
  EXPECT_EQ(store->get(bus.id), bus);
  // The bus is in the store's memory, as the line above shows, but its name must not appear in the
  // saved file.
  EXPECT_EQ(test::readText(home.stateFile("buses.json")).find(bus.name), std::string::npos);
}

TEST_F(MonitorSessionServiceTest, WithoutAMonitorBusTheSessionBusHasNoSources) {
  runSync(store->remove(monitor.id));
  EXPECT_TRUE(open(std::nullopt).createdBus->sources.empty());
}

TEST_F(MonitorSessionServiceTest, AKnownSessionIsReattachedAndAStaleOneReplaced) {
  const MonitorSessionOutcome first = open(std::nullopt, "Desk");
  // The clock moves so that re-attachment shows up as a new stamp: lastSeen becomes 30 while the
  // id and the session count stay the same.
  now = 30;
  const MonitorSessionOutcome again = open(first.session.id.text(), "ignored");
  EXPECT_FALSE(again.createdBus);
  EXPECT_EQ(again.session.id, first.session.id);
  EXPECT_EQ(again.session.lastSeen, 30);
  EXPECT_EQ(registry->count(), 1u);

  // Not an id, or an id of no session: a new session.
  EXPECT_TRUE(open("not-an-id").createdBus);
  EXPECT_TRUE(open(UUID::random().text()).createdBus);

  // Removing the bus directly leaves a registry entry that points to no bus. Opening that session
  // must then give a new id and drop the old entry, otherwise the dead session would keep its
  // seat.
  runSync(store->remove(first.session.busId));
  const MonitorSessionOutcome replaced = open(first.session.id.text());
  ASSERT_TRUE(replaced.createdBus);
  EXPECT_NE(replaced.session.id, first.session.id);
  EXPECT_FALSE(registry->session(first.session.id));
}

TEST_F(MonitorSessionServiceTest, RequestedNamesAreUsedAsSentBlankOnesAskForAGeneratedName) {
  EXPECT_EQ(open(std::nullopt, " Desk ").session.name, " Desk ");
  // Space, tab and no-break space together count as blank, so this asks for a generated name
  // instead of being refused for its tab.
  const std::string generated = open(std::nullopt, " \t\u00A0").session.name;
  EXPECT_NE(generated.find('-'), std::string::npos);
  EXPECT_EQ(generated.find(' '), std::string::npos);
  EXPECT_EQ(open(std::nullopt, std::string(64, 'x')).session.name.size(), 64u);
  // 64 characters as a person counts them, though each takes two bytes.
  std::string accented;
  for (int index = 0; index < 64; ++index) accented += "\u00E9";
  EXPECT_EQ(open(std::nullopt, accented).session.name, accented);
}

TEST_F(MonitorSessionServiceTest, RefusedNamesLeaveNoBusAndNoSession) {
  struct Case {
    std::string name;
    MonitorSessionErrorCase refusal;
  };
  // The length limit is tested just past its edge, at 65. U+0085 takes two bytes in UTF-8, both
  // above 0x7F, so a test for bytes below 0x20 would miss it.
  const std::vector<Case> cases = {
      {"Monitor", MonitorSessionErrorCase::nameAlreadyTaken},
      {std::string(65, 'x'), MonitorSessionErrorCase::nameTooLong},
      {"a\nb", MonitorSessionErrorCase::nameHasControlCharacters},
      {"tab\tinside", MonitorSessionErrorCase::nameHasControlCharacters},
      {"bell\x07", MonitorSessionErrorCase::nameHasControlCharacters},
      {"c1\u0085", MonitorSessionErrorCase::nameHasControlCharacters},
      {"del\x7F", MonitorSessionErrorCase::nameHasControlCharacters},
  };
  for (const Case& c : cases) {
    const MonitorSessionError error = refusal(c.name);
    EXPECT_EQ(error.kind(), c.refusal) << c.name;
  }
  EXPECT_EQ(refusal("Monitor").name(), "Monitor");
  EXPECT_EQ(refusal("Monitor").httpStatus().code, 409);
  EXPECT_EQ(refusal("a\nb").httpStatus().code, 400);
  // After all the refusals above, only the fixture's Monitor bus is left.
  EXPECT_EQ(store->all().size(), 1u);
  EXPECT_EQ(registry->count(), 0u);
}

TEST_F(MonitorSessionServiceTest, GeneratedNamesTryAgainAndGiveUpAfterEightRefusals) {
  std::vector<std::set<std::string>> offers;
  // The size is read after the push, so calls one and two offer the taken name "Monitor" and call
  // three offers "free-3". Recording the argument shows which names the service reports as taken.
  service = std::make_shared<MonitorSessionService>(registry, store, 8, [&](const std::set<std::string>& taken) {
    offers.push_back(taken);
    return offers.size() < 3 ? std::string("Monitor") : "free-" + std::to_string(offers.size());
  });
  EXPECT_EQ(open(std::nullopt).session.name, "free-3");
  EXPECT_EQ(offers.at(0), std::set<std::string>{"Monitor"});

  service = std::make_shared<MonitorSessionService>(registry, store, 8, [&](const std::set<std::string>&) {
    offers.push_back({});
    return std::string("Monitor");
  });
  // The first half left three entries here; without the clear, the count below would be 11 instead
  // of 8.
  offers.clear();
  EXPECT_EQ(refusal(std::nullopt).kind(), MonitorSessionErrorCase::nameGenerationExhausted);
  EXPECT_EQ(offers.size(), 8u);
  // The one session is "free-3" from the first half; the exhausted attempt added none.
  EXPECT_EQ(registry->count(), 1u);
}

TEST_F(MonitorSessionServiceTest, TheThirtyThirdSessionIsRefusedBeforeAnyBusWhileReattachingStillWorks) {
  std::vector<MonitorSession> opened;
  for (int index = 0; index < 32; ++index) opened.push_back(open(std::nullopt).session);
  // Taken when the registry is full, so the comparison after the refusal shows that no bus was
  // left behind.
  const std::size_t buses = store->all().size();
  const MonitorSessionError error = refusal(std::nullopt);
  EXPECT_EQ(error.kind(), MonitorSessionErrorCase::capacityExceeded);
  EXPECT_EQ(error.limit(), 32u);
  EXPECT_EQ(error.httpStatus().code, 503);
  EXPECT_EQ(store->all().size(), buses);
  // Re-attaching takes no new seat, so a full registry does not stand in its way.
  EXPECT_FALSE(open(opened[7].id.text()).createdBus);
}

TEST_F(MonitorSessionServiceTest, OfTwoCreationsAtOnceWithOneSeatLeftExactlyOneGetsIt) {
  // 31 sessions leave one seat of the 32.
  for (int index = 0; index < 31; ++index) open(std::nullopt);
  boost::asio::io_context control;
  int created = 0;
  int refused = 0;
  // Both coroutines are started before the context runs, so they can interleave wherever one
  // suspends. The second must not pass the capacity check on a count that does not yet include the
  // first.
  for (int caller = 0; caller < 2; ++caller) {
    boost::asio::co_spawn(control, service->attachOrCreate(std::nullopt, std::nullopt),
                          [&](std::exception_ptr failure, const MonitorSessionOutcome&) {
                            ++(failure ? refused : created);
                          });
  }
  control.run();
  EXPECT_EQ(created, 1);
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(registry->count(), 32u);
  // The session buses are counted as well as the sessions, because a refused caller that had
  // already added its bus would leave 33.
  EXPECT_EQ(sessionBusCount(), 32u);
}

TEST_F(MonitorSessionServiceTest, ASessionWhoseBusCouldNotBeSavedLeavesNoBusBehind) {
  // From here on the store's save fails. The error reaches the caller as a BusStoreError, which
  // the refusal helper would not catch, hence the try block of its own.
  io->failReplace = true;
  try {
    open(std::nullopt, "Desk");
    FAIL() << "the save did not fail";
  } catch (const BusStoreError& error) {
    EXPECT_EQ(error.kind(), BusStoreErrorCase::ioError);
  }
  // Both sides are checked: a bus without a session would keep the name taken, and a session
  // without a bus would keep a seat.
  EXPECT_EQ(sessionBusCount(), 0u);
  EXPECT_EQ(registry->count(), 0u);

  // Once the disk takes writes again, the same name is free.
  io->failReplace = false;
  EXPECT_EQ(open(std::nullopt, "Desk").session.name, "Desk");
}

}  // namespace
}  // namespace zx4
