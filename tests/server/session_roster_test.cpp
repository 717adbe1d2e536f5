// Which WebSocket clients give way: a client that takes nothing while bytes
// wait for it is behind, then stalled once that lasts the stall limit (on a
// clock the test steps); past the session cap, a newcomer takes the place
// of the session furthest behind, never that of one keeping up.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "server/transport/drain_watch.hpp"
#include "server/transport/server_core.hpp"
#include "server/transport/session_roster.hpp"

namespace zx4 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Verdict = DrainWatch::Verdict;

struct Check {
  Clock::duration at;
  std::uint64_t taken;
  bool waiting;
  Verdict verdict;
};

TEST(DrainWatchTest, AClientThatTakesNothingWhileBytesWaitStallsAfterTheLimit) {
  const std::vector<std::vector<Check>> runs{
      // Nothing waits: keeping up, however long nothing is taken.
      {{1s, 0, false, Verdict::keepingUp}, {10s, 0, false, Verdict::keepingUp}},
      // Taking a little at every check keeps it going.
      {{1s, 10, true, Verdict::keepingUp}, {4s, 20, true, Verdict::keepingUp}, {8s, 30, true, Verdict::keepingUp}},
      // Stops taking after the check at 1 s: behind, then stalled 5 s later.
      {{1s, 10, true, Verdict::keepingUp},
       {2s, 10, true, Verdict::behind},
       {5900ms, 10, true, Verdict::behind},
       {6s, 10, true, Verdict::stalled}},
      // Takes again just before the limit: the count starts over.
      {{1s, 0, true, Verdict::behind},
       {4s, 5, true, Verdict::keepingUp},
       {8s, 5, true, Verdict::behind},
       {9s, 5, true, Verdict::stalled}},
  };
  for (std::size_t run = 0; run < runs.size(); ++run) {
    SCOPED_TRACE(run);
    const Clock::time_point start{};
    DrainWatch watch(5s, start, 0);
    for (const auto& check : runs[run]) {
      EXPECT_EQ(watch.check(start + check.at, check.taken, check.waiting), check.verdict)
          << "at " << std::chrono::duration<double>(check.at).count() << " s";
    }
  }
}

class FakeMember final : public SessionRoster::Member {
 public:
  void evict() override { evicted = true; }
  bool evicted = false;
};

class SessionRosterTest : public ::testing::Test {
 protected:
  SessionRosterTest() {
    ServerLimits limits;
    limits.maxWebSocketSessions = 3;
    budget_ = std::make_shared<ConnectionBudget>(limits, 4096);
    roster_ = std::make_unique<SessionRoster>(budget_);
  }

  // Admits three members, which fill the cap.
  void fill() {
    for (auto& member : members_) {
      member = std::make_shared<FakeMember>();
      auto place = roster_->admit();
      ASSERT_TRUE(place);
      roster_->enrol(member, std::move(place));
    }
  }

  std::size_t sessions() const { return budget_->count(ConnectionBudget::Kind::session); }

  std::shared_ptr<ConnectionBudget> budget_;
  std::unique_ptr<SessionRoster> roster_;
  std::shared_ptr<FakeMember> members_[3];
};

TEST_F(SessionRosterTest, ANewcomerPastTheCapIsRefusedWhileEverySessionKeepsUp) {
  fill();
  roster_->report(members_[1].get(), std::nullopt);
  EXPECT_FALSE(roster_->admit());
  for (const auto& member : members_) EXPECT_FALSE(member->evicted);
  EXPECT_EQ(sessions(), 3u);

  roster_->leave(members_[0].get());
  EXPECT_EQ(sessions(), 2u);
  EXPECT_TRUE(roster_->admit());
}

TEST_F(SessionRosterTest, ANewcomerPastTheCapTakesThePlaceOfTheSessionFurthestBehind) {
  fill();
  const Clock::time_point start{};
  roster_->report(members_[0].get(), start + 2s);
  roster_->report(members_[1].get(), start + 1s);
  roster_->report(members_[2].get(), std::nullopt);

  auto first = roster_->admit();
  ASSERT_TRUE(first);
  EXPECT_TRUE(members_[1]->evicted);
  EXPECT_FALSE(members_[0]->evicted);
  EXPECT_EQ(sessions(), 3u);

  auto second = roster_->admit();
  ASSERT_TRUE(second);
  EXPECT_TRUE(members_[0]->evicted);
  EXPECT_FALSE(members_[2]->evicted);
  EXPECT_FALSE(roster_->admit());
  EXPECT_EQ(sessions(), 3u);

  // An evicted session leaving later gives back nothing it no longer holds.
  roster_->leave(members_[1].get());
  EXPECT_EQ(sessions(), 3u);
}

TEST(ConnectionBudgetTest, OneAddressHoldsNoMoreThanItsShareWhileOthersGetIn) {
  ServerLimits limits;
  limits.maxConnections = 4;
  limits.maxConnectionsPerAddress = 2;
  auto budget = std::make_shared<ConnectionBudget>(limits, 4096);
  auto first = budget->tryTakeConnection("10.0.0.1");
  auto second = budget->tryTakeConnection("10.0.0.1");
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(budget->tryTakeConnection("10.0.0.1"));
  EXPECT_TRUE(budget->holdsItsShare("10.0.0.1"));
  auto other = budget->tryTakeConnection("10.0.0.2");
  auto another = budget->tryTakeConnection("10.0.0.3");
  ASSERT_TRUE(other && another);
  // The cap is reached: an address with its share unused is still refused.
  EXPECT_FALSE(budget->tryTakeConnection("10.0.0.4"));
  EXPECT_FALSE(budget->holdsItsShare("10.0.0.4"));
  first.release();
  EXPECT_FALSE(budget->holdsItsShare("10.0.0.1"));
  const auto again = budget->tryTakeConnection("10.0.0.1");
  EXPECT_TRUE(again);
  EXPECT_EQ(budget->count(ConnectionBudget::Kind::connection), 4u);

  // A share set past the cap (a reverse proxy in front) is the whole cap.
  limits.maxConnectionsPerAddress = 100'000;
  EXPECT_EQ(ConnectionBudget(limits, 4096).perAddressCap(), 4u);
}

}  // namespace
}  // namespace zx4
