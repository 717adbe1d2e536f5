// The session registry on a clock the test sets: capacity, stamping, client
// counting, expiry and the sorted snapshot.

#include "monitoring/session_registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitoring/session_registry_error.hpp"

namespace zx4 {
namespace {

class SessionRegistryTest : public testing::Test {
 protected:
  MonitorSession create(std::string name) { return registry.create(UUID::random(), UUID::random(), std::move(name)); }

  double now = 100;
  // The clock is read through this object at each call, so assigning to now takes effect at once.
  SessionRegistry registry{SessionRegistry::kMaxSessions, [this] { return now; }};
};

// Keeps the order of the sessions, so comparing the result also checks sorting.
std::vector<std::string> namesOf(const std::vector<MonitorSession>& sessions) {
  std::vector<std::string> names;
  for (const auto& session : sessions) names.push_back(session.name);
  return names;
}

TEST_F(SessionRegistryTest, AnEmptyRegistryHoldsNothingAndAnswersNothing) {
  const UUID unknown = UUID::random();
  EXPECT_EQ(registry.count(), 0u);
  EXPECT_EQ(registry.limit(), 32u);
  EXPECT_TRUE(registry.snapshot().sessions.empty());
  EXPECT_TRUE(registry.expired(0).empty());
  // An unknown id gets an empty or false answer from each of these calls, not an exception.
  EXPECT_FALSE(registry.session(unknown));
  EXPECT_FALSE(registry.touch(unknown));
  EXPECT_FALSE(registry.clientConnected(unknown));
  EXPECT_FALSE(registry.clientDisconnected(unknown));
  EXPECT_FALSE(registry.renameSession(unknown, "x"));
  EXPECT_FALSE(registry.removeSession(unknown));
}

TEST_F(SessionRegistryTest, TheThirtyThirdSessionIsRefusedAndTheThirtyTwoStay) {
  // 31 sessions and "last" fill the 32 seats, so the next creation is the first over the limit.
  for (int index = 0; index < 31; ++index) create("s" + std::to_string(index));
  const MonitorSession last = create("last");
  EXPECT_EQ(last.clientCount, 0);
  EXPECT_EQ(last.lastSeen, 100);
  EXPECT_EQ(registry.session(last.id), last);
  try {
    create("one too many");
    FAIL() << "the 33rd session was taken";
  } catch (const SessionRegistryError& error) {
    EXPECT_EQ(error.limit(), 32u);
    EXPECT_STREQ(error.what(), "Too many monitoring sessions (limit: 32)");
  }
  EXPECT_EQ(registry.count(), 32u);
}

TEST_F(SessionRegistryTest, ClientsAndTouchesStampTheSessionAndTheCountNeverGoesBelowZero) {
  const MonitorSession session = create("a");
  now = 110;
  EXPECT_EQ(registry.clientConnected(session.id)->clientCount, 1);
  now = 120;
  const auto left = registry.clientDisconnected(session.id);
  EXPECT_EQ(left->clientCount, 0);
  EXPECT_EQ(left->lastSeen, 120);
  now = 130;
  // A disconnect without a matching connect still stamps the session; only the count is held at
  // zero.
  const auto unmatched = registry.clientDisconnected(session.id);
  EXPECT_EQ(unmatched->clientCount, 0);
  EXPECT_EQ(unmatched->lastSeen, 130);
  now = 140;
  EXPECT_EQ(registry.touch(session.id)->lastSeen, 140);

  // Renaming is not activity: the clock stands at 150, but lastSeen keeps the 140 of the touch.
  // Otherwise a rename would put off expiry.
  now = 150;
  const auto renamed = registry.renameSession(session.id, "b");
  EXPECT_EQ(renamed->name, "b");
  EXPECT_EQ(renamed->lastSeen, 140);
  // Removal hands back the session as it last was, with its new name.
  EXPECT_EQ(registry.removeSession(session.id), renamed);
  EXPECT_FALSE(registry.removeSession(session.id));
}

TEST_F(SessionRegistryTest, ExpiryIsStrictlyPastTheTimeoutOldestFirstAndNeverWithAClient) {
  // The comma sets the clock before the session is created, which gives the stamps 20, 10 and 0.
  // The newer one is created first, so the oldest-first order below cannot simply be the order of
  // creation.
  const MonitorSession newer = (now = 20, create("newer"));
  const MonitorSession older = (now = 10, create("older"));
  const MonitorSession listened = (now = 0, create("listened"));
  registry.clientConnected(listened.id);
  // The listened session is the oldest, yet has a client; so has one that
  // was stamped long ago.
  registry.add({UUID::random(), UUID::random(), "held", 1, -1000});

  // 70 - 10 = 60 is not past the timeout, so nothing is reported until the clock moves a little
  // further.
  now = 70;  // "older" is exactly 60 s idle
  EXPECT_TRUE(registry.expired(60).empty());
  now = 70.001;
  EXPECT_EQ(namesOf(registry.expired(60)), std::vector<std::string>{"older"});
  // Now "newer" is at exactly 80 - 20 = 60 and must still be left out.
  now = 80;
  EXPECT_EQ(namesOf(registry.expired(60)), std::vector<std::string>{"older"});
  now = 80.001;
  EXPECT_EQ(namesOf(registry.expired(60)), (std::vector<std::string>{"older", "newer"}));
  EXPECT_EQ(registry.count(), 4u);  // expiry only reports
}

// A browser that vanished is dropped by the stream side, which disconnects
// it; its session is then measured from that moment, not from its creation.
TEST_F(SessionRegistryTest, ASessionIsIdleFromItsLastClientLeavingNotFromItsCreation) {
  const MonitorSession session = (now = 0, create("a"));
  registry.clientConnected(session.id);
  // 500 seconds have passed since the last stamp, yet the connected client keeps the session from
  // expiring.
  now = 500;
  EXPECT_TRUE(registry.expired(60).empty());
  // Stamps the session with 500, so at 560 it is exactly 60 seconds idle and at 560.5 it is past
  // the timeout.
  registry.clientDisconnected(session.id);
  now = 560;
  EXPECT_TRUE(registry.expired(60).empty());
  now = 560.5;
  EXPECT_EQ(registry.expired(60).size(), 1u);
}

TEST_F(SessionRegistryTest, TheSnapshotIsSortedByNameWithTheClockReadingOfItsStep) {
  // Names compare by character code, so the capital in "Zebra" puts it before all the lower-case
  // names.
  for (const char* name : {"lynx-vert", "Zebra", "hibou-bleu", "renard-ocre"}) create(name);
  now = 123.5;
  const SessionsSnapshot snapshot = registry.snapshot();
  EXPECT_EQ(namesOf(snapshot.sessions), (std::vector<std::string>{"Zebra", "hibou-bleu", "lynx-vert", "renard-ocre"}));
  EXPECT_EQ(snapshot.now, 123.5);
}

// Uses the real clock, not the fixture's. Two quick readings may be equal, so the second need only
// be no smaller than the first.
TEST(SessionClockTest, ReadingsStartNearZeroAndNeverGoBack) {
  const double first = SessionRegistry::sessionClockNow();
  const double second = SessionRegistry::sessionClockNow();
  EXPECT_GE(first, 0);
  EXPECT_GE(second, first);
}

}  // namespace
}  // namespace zx4
