// Which WebSocket clients give way: a client for which the server has held
// a message for longer than a check's interval is behind, then stalled once
// the message has waited the stall limit (on a clock the test steps); past
// the session cap, a newcomer takes the place of the session furthest
// behind, never that of one keeping up. One client address holds no more
// than its share of the connections.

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
  std::optional<Clock::duration> oldestWaiting;  // when the oldest message held was queued
  Verdict verdict;
};

// Nothing about acknowledgements enters: a client whose system acknowledges
// everything into a large buffer, reading or not, is judged by the same
// rule as any other.
TEST(DrainWatchTest, AClientForWhichAMessageWaitsTheLimitIsStalled) {
  const std::vector<std::vector<Check>> runs{
      // Nothing held: keeping up, however long.
      {{1s, std::nullopt, Verdict::keepingUp}, {10s, std::nullopt, Verdict::keepingUp}},
      // Held, but each time only what came since the last check.
      {{1s, 900ms, Verdict::keepingUp}, {4s, 3600ms, Verdict::keepingUp}, {8s, 7900ms, Verdict::keepingUp}},
      // The message queued at 1 s is still held: behind, stalled 5 s after it
      // was queued.
      {{1s, 1s, Verdict::keepingUp},
       {2s, 1s, Verdict::behind},
       {5900ms, 1s, Verdict::behind},
       {6s, 1s, Verdict::stalled}},
      // It goes just before the limit, and the next one waits in its turn.
      {{1s, 0s, Verdict::behind},
       {4s, 3800ms, Verdict::keepingUp},
       {8s, 3800ms, Verdict::behind},
       {8800ms, 3800ms, Verdict::stalled}},
  };
  for (std::size_t run = 0; run < runs.size(); ++run) {
    SCOPED_TRACE(run);
    const Clock::time_point start{};
    DrainWatch watch(5s);
    for (const auto& check : runs[run]) {
      const auto oldest = check.oldestWaiting ? std::optional(start + *check.oldestWaiting) : std::nullopt;
      EXPECT_EQ(watch.check(start + check.at, oldest), check.verdict)
          << "at " << std::chrono::duration<double>(check.at).count() << " s";
      if (check.verdict == Verdict::behind) {
        EXPECT_EQ(watch.behindSince(), *oldest);
      }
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
      auto place = roster_->admit("10.0.0.1");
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
  EXPECT_FALSE(roster_->admit("10.0.0.1"));
  for (const auto& member : members_) EXPECT_FALSE(member->evicted);
  EXPECT_EQ(sessions(), 3u);

  roster_->leave(members_[0].get());
  EXPECT_EQ(sessions(), 2u);
  EXPECT_TRUE(roster_->admit("10.0.0.1"));
}

TEST_F(SessionRosterTest, ANewcomerPastTheCapTakesThePlaceOfTheSessionFurthestBehind) {
  fill();
  const Clock::time_point start{};
  roster_->report(members_[0].get(), start + 2s);
  roster_->report(members_[1].get(), start + 1s);
  roster_->report(members_[2].get(), std::nullopt);

  auto first = roster_->admit("10.0.0.1");
  ASSERT_TRUE(first);
  EXPECT_TRUE(members_[1]->evicted);
  EXPECT_FALSE(members_[0]->evicted);
  EXPECT_EQ(sessions(), 3u);

  auto second = roster_->admit("10.0.0.1");
  ASSERT_TRUE(second);
  EXPECT_TRUE(members_[0]->evicted);
  EXPECT_FALSE(members_[2]->evicted);
  EXPECT_FALSE(roster_->admit("10.0.0.1"));
  EXPECT_EQ(sessions(), 3u);

  // An evicted session leaving later gives back nothing it no longer holds.
  roster_->leave(members_[1].get());
  EXPECT_EQ(sessions(), 3u);
}

// Every session keeps up: a newcomer is refused whatever its address and
// whatever the others hold, and no session gives way.
TEST_F(SessionRosterTest, WhenEverySessionKeepsUpANewcomerFromAnyAddressIsRefused) {
  const std::vector<std::string> holders{"10.0.0.1", "10.0.0.1", "10.0.0.2"};
  for (std::size_t i = 0; i < holders.size(); ++i) {
    members_[i] = std::make_shared<FakeMember>();
    auto place = roster_->admit(holders[i]);
    ASSERT_TRUE(place);
    roster_->enrol(members_[i], std::move(place));
  }
  for (const std::string newcomer : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
    SCOPED_TRACE(newcomer);
    EXPECT_FALSE(roster_->admit(newcomer));
    for (const auto& member : members_) EXPECT_FALSE(member->evicted);
  }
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
