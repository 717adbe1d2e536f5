// The session sweeper on a clock the test sets, reaping through the real bus
// service over a bus store in a temporary HOME: which sessions go, in what
// order, and that their buses go with them.

#include "monitoring/session_sweeper.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "buses/bus_service.hpp"
#include "buses/bus_test_support.hpp"
#include "monitoring/monitor_session_service.hpp"
#include "monitoring/session_registry.hpp"
#include "support/store_pool.hpp"

namespace zx4 {
namespace {

using namespace BusTests;
using test::runSync;

class SessionSweeperTest : public testing::Test {
 protected:
  SessionSweeperTest() {
    runSync(store->load());
    runSync(store->ensureProtectedMonitorExists());
  }

  // A session with its bus in the store, created at `at`.
  MonitorSession sessionAt(double at, std::string name) {
    now = at;
    auto outcome = runSync(sessions.attachOrCreate(std::nullopt, std::move(name)));
    return outcome.session;
  }

  bool busExists(const UUID& id) const { return store->get(id).has_value(); }

  test::TemporaryHome home;
  double now = 0;
  std::shared_ptr<SessionRegistry> registry =
      std::make_shared<SessionRegistry>(SessionRegistry::kMaxSessions, [this] { return now; });
  std::shared_ptr<BusStore> store = std::make_shared<BusStore>(test::storePool(), home.stateFile("buses.json"));
  Events events;
  std::shared_ptr<RecordingBroadcaster> broadcaster = std::make_shared<RecordingBroadcaster>(events);
  std::shared_ptr<BusService> buses = std::make_shared<BusService>(
      store, std::make_shared<RecordingBusEngine>(events, store), broadcaster, registry);
  MonitorSessionService sessions{registry, store};
  boost::asio::io_context control;
  std::vector<UUID> reaped;
  SessionSweeper sweeper{control.get_executor(), registry, 60, 10,
                         [this](MonitorSession session) -> asio::awaitable<void> {
                           reaped.push_back(session.id);
                           co_await buses->reapBus(session.busId);
                         }};
};

TEST_F(SessionSweeperTest, AnIdleSessionGoesWithItsBusOnlyOnceItIsPastTheTimeout) {
  const MonitorSession session = sessionAt(0, "a");
  now = 60;
  EXPECT_TRUE(runSync(sweeper.sweep()).empty());
  EXPECT_TRUE(busExists(session.busId));

  now = 60.001;
  const auto swept = runSync(sweeper.sweep());
  ASSERT_EQ(swept.size(), 1u);
  EXPECT_EQ(swept[0].id, session.id);
  EXPECT_FALSE(busExists(session.busId));
  EXPECT_FALSE(registry->session(session.id));
  // The list without the session's bus reaches every live client.
  EXPECT_EQ(events.back(), "broadcast");
  EXPECT_TRUE(std::none_of(broadcaster->lastBuses.begin(), broadcaster->lastBuses.end(),
                           [&](const Bus& bus) { return bus.id == session.busId; }));
}

TEST_F(SessionSweeperTest, TheOldestGoesFirstAndASessionWithAClientStays) {
  const MonitorSession newer = sessionAt(5, "newer");
  const MonitorSession older = sessionAt(0, "older");
  const MonitorSession listened = sessionAt(1, "listened");
  registry->clientConnected(listened.id);
  now = 1000;
  EXPECT_EQ(runSync(sweeper.sweep()).size(), 2u);
  EXPECT_EQ(reaped, (std::vector<UUID>{older.id, newer.id}));
  EXPECT_TRUE(busExists(listened.busId));
  EXPECT_EQ(registry->count(), 1u);
}

// With the system's figures: never swept in the first 60 s after the last
// activity, always by the second sweep after that (sweeps 10 s apart).
TEST_F(SessionSweeperTest, SweepsTenSecondsApartReapAnIdleSessionBetweenSixtyAndSeventySeconds) {
  const MonitorSession session = sessionAt(3.5, "a");
  double reapedAt = -1;
  for (double sweepAt = 10; sweepAt <= 100 && reapedAt < 0; sweepAt += 10) {
    now = sweepAt;
    if (!runSync(sweeper.sweep()).empty()) reapedAt = sweepAt;
  }
  EXPECT_GT(reapedAt - session.lastSeen, 60);
  EXPECT_LE(reapedAt - session.lastSeen, 70);
}

TEST_F(SessionSweeperTest, StartingTwiceRunsOneLoopAndStoppingEndsIt) {
  const test::LogCapture log;
  sweeper.start();
  sweeper.start();
  EXPECT_TRUE(sweeper.running());
  EXPECT_EQ(log.find("info", "Monitor session sweeper started").size(), 1u);
  sweeper.stop();
  EXPECT_FALSE(sweeper.running());
  control.run();  // the cancelled loop ends without a sweep
  EXPECT_TRUE(reaped.empty());
}

// The loop itself, with a pause short enough to wait for: it sweeps once
// the pause has passed and goes on until stopped.
TEST_F(SessionSweeperTest, TheRunningLoopReapsAnExpiredSessionAfterItsPause) {
  const MonitorSession session = sessionAt(0, "a");
  now = 61;
  SessionSweeper quick{control.get_executor(), registry, 60, 0.001, [this](MonitorSession expired) {
                         return buses->reapBus(expired.busId);
                       }};
  quick.start();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((busExists(session.busId) || registry->session(session.id)) && std::chrono::steady_clock::now() < limit) {
    control.run_one_for(std::chrono::milliseconds(100));
  }
  quick.stop();
  // The stopped loop, and the blocking pool's hand-back of the last save
  // (it holds work on the context until it lets go), end before the context
  // is destroyed.
  control.restart();
  control.run();
  EXPECT_FALSE(busExists(session.busId));
  EXPECT_FALSE(registry->session(session.id));
}

TEST(SessionSweeperPauseTest, APauseThatIsNoCountOfNanosecondsCannotBeBuilt) {
  boost::asio::io_context control;
  const auto registry = std::make_shared<SessionRegistry>();
  const auto reap = [](MonitorSession) -> asio::awaitable<void> { co_return; };
  for (const double seconds : {-1.0, std::numeric_limits<double>::infinity(), std::nan(""), 1e300}) {
    EXPECT_THROW(SessionSweeper(control.get_executor(), registry, 60, seconds, reap), std::invalid_argument) << seconds;
  }
  EXPECT_NO_THROW(SessionSweeper(control.get_executor(), registry, 60, 0, reap));
}

}  // namespace
}  // namespace zx4
