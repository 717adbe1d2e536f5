// Who makes room when every connection place is taken, on a clock the test
// steps: the connections that have made least progress (idle kept-alive
// ones, then requests not yet whole, oldest first, then answers their
// clients stopped taking), always from an address holding more connections
// than the newcomer's. And the bytes of large answers waiting for their
// clients stay within one bound: answers nobody takes give way, and when
// none has stalled the new answer is not held.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/transport/connection_roster.hpp"
#include "server/transport/server_core.hpp"

namespace zx4 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Standing = ConnectionRoster::Standing;

class FakeConnection final : public ConnectionRoster::Member {
 public:
  void evict() override { evicted = true; }
  bool evicted = false;
};

class ConnectionRosterTest : public ::testing::Test {
 protected:
  ConnectionRosterTest() {
    ServerLimits limits;
    limits.maxConnections = 6;
    limits.maxConnectionsPerAddress = 3;
    budget_ = std::make_shared<ConnectionBudget>(limits, 4096);
    roster_ = std::make_unique<ConnectionRoster>(budget_, std::make_shared<SessionRoster>(budget_),
                                                 ConnectionRoster::Bounds{100, 1s});
  }

  // A connection from `address` that reports `standing` since `since`.
  std::shared_ptr<FakeConnection> open(const std::string& address, Standing standing, Clock::duration since) {
    auto connection = std::make_shared<FakeConnection>();
    auto place = roster_->admit(address, start_ + since);
    EXPECT_TRUE(place) << address;
    roster_->enrol(connection, std::move(place), start_ + since);
    roster_->report(connection.get(), standing, start_ + since);
    connections_.push_back(connection);
    return connection;
  }

  std::vector<bool> evicted() const {
    std::vector<bool> flags;
    for (const auto& connection : connections_) flags.push_back(connection->evicted);
    return flags;
  }

  const Clock::time_point start_{};
  std::shared_ptr<ConnectionBudget> budget_;
  std::unique_ptr<ConnectionRoster> roster_;
  std::vector<std::shared_ptr<FakeConnection>> connections_;
};

TEST_F(ConnectionRosterTest, ThoseThatHaveMadeLeastProgressMakeRoomForAnAddressHoldingFewer) {
  open("10.0.0.1", Standing::handling, 0s);  // 0
  open("10.0.0.1", Standing::waiting, 2s);   // 1
  open("10.0.0.1", Standing::idle, 5s);      // 2
  open("10.0.0.2", Standing::waiting, 1s);   // 3
  open("10.0.0.2", Standing::writing, 0s);   // 4: its answer has gone nowhere since
  open("10.0.0.2", Standing::writing, 9500ms);  // 5: its answer goes out
  const auto now = start_ + 10s;

  // An address at its share, or holding as many as the others, takes no place.
  EXPECT_FALSE(roster_->admit("10.0.0.1", now));
  EXPECT_EQ(evicted(), std::vector<bool>(6, false));

  struct Case {
    std::string address;
    bool admitted;
    std::vector<bool> evicted;
  };
  const std::vector<Case> cases{
      {"10.0.0.3", true, {false, false, true, false, false, false}},   // the idle one
      {"10.0.0.3", true, {false, false, true, true, false, false}},    // the oldest request not whole
      {"10.0.0.3", false, {false, false, true, true, false, false}},   // every address holds two
      {"10.0.0.4", true, {false, true, true, true, false, false}},     // the other request not whole
      {"10.0.0.4", true, {false, true, true, true, true, false}},      // the stalled answer
  };
  std::vector<ConnectionBudget::Ticket> places;
  for (const auto& [address, admitted, expected] : cases) {
    SCOPED_TRACE(address);
    auto place = roster_->admit(address, now);
    EXPECT_EQ(static_cast<bool>(place), admitted);
    EXPECT_EQ(evicted(), expected);
    // Their places count for their addresses before they enrol.
    places.push_back(std::move(place));
  }
  EXPECT_EQ(budget_->count(ConnectionBudget::Kind::connection), 6u);

  // An evicted connection leaving later gives back nothing it no longer holds.
  roster_->leave(connections_[2].get());
  EXPECT_EQ(budget_->count(ConnectionBudget::Kind::connection), 6u);
}

TEST_F(ConnectionRosterTest, AnswersWaitingForTheirClientsStayWithinTheBound) {
  const auto first = open("10.0.0.1", Standing::handling, 0s);
  const auto second = open("10.0.0.2", Standing::handling, 0s);
  const auto third = open("10.0.0.3", Standing::handling, 0s);

  EXPECT_TRUE(roster_->holdAnswer(first.get(), 60, start_));
  // The first has not stalled yet: the second answer is not held.
  EXPECT_FALSE(roster_->holdAnswer(second.get(), 60, start_ + 500ms));
  EXPECT_EQ(roster_->answerBytesHeld(), 60u);

  roster_->answerProgress(first.get(), 50, start_ + 200ms);
  EXPECT_EQ(roster_->answerBytesHeld(), 50u);
  // Its client has taken nothing since for the stall time: it gives way.
  EXPECT_TRUE(roster_->holdAnswer(second.get(), 60, start_ + 1200ms));
  EXPECT_TRUE(first->evicted);
  EXPECT_EQ(roster_->answerBytesHeld(), 60u);

  // An answer larger than the bound waits for no other to be held...
  EXPECT_FALSE(roster_->holdAnswer(third.get(), 500, start_ + 1300ms));
  EXPECT_FALSE(second->evicted);
  // ...and is held alone.
  roster_->answerProgress(second.get(), 0, start_ + 1400ms);
  EXPECT_EQ(roster_->answerBytesHeld(), 0u);
  EXPECT_TRUE(roster_->holdAnswer(third.get(), 500, start_ + 1500ms));
  roster_->leave(third.get());
  EXPECT_EQ(roster_->answerBytesHeld(), 0u);
}

}  // namespace
}  // namespace zx4
