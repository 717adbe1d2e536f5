// Who makes room when every connection place is taken, on a clock the test
// steps: the connections that have stalled, whatever the address (those
// lingering, then requests slower than the minimum rate, then idle
// kept-alive ones, then answers their clients stopped taking), the address
// holding most of those that stall alike first; never one that makes
// progress, nor one that has not had the time to send its first request.
// And the bytes of large answers stay within one bound from
// their building until they are freed: answers nobody takes give way, and
// when none has stalled the new answer is not built, or not held, a read
// being judged by its own route's last answer.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/http_router.hpp"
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
  WaitingInput waitingInput() const override { return waiting; }
  bool evicted = false;
  WaitingInput waiting;  // in its socket
};

class ConnectionRosterTest : public ::testing::Test {
 protected:
  ConnectionRosterTest() { fresh(); }

  // An empty roster, as at the start.
  void fresh() {
    connections_.clear();
    ServerLimits limits;
    limits.maxConnections = 8;
    limits.maxConnectionsPerAddress = 4;
    budget_ = std::make_shared<ConnectionBudget>(limits, 4096);
    roster_ = std::make_unique<ConnectionRoster>(budget_, std::make_shared<SessionRoster>(budget_),
                                                 ConnectionRoster::Bounds{100, 1s, 500});
  }

  // A connection from `address` that reports `standing` since `since`; a
  // request not yet whole has received `bytes` by then.
  std::shared_ptr<FakeConnection> open(const std::string& address, Standing standing, Clock::duration since,
                                       std::size_t bytes = 0) {
    auto connection = std::make_shared<FakeConnection>();
    auto place = roster_->admit(address, start_ + since);
    EXPECT_TRUE(place) << address;
    roster_->enrol(connection, std::move(place), start_ + since);
    roster_->report(connection.get(), standing, start_ + since);
    if (bytes > 0) roster_->received(connection.get(), bytes, start_ + since);
    connections_.push_back(connection);
    return connection;
  }

  std::vector<bool> evicted() const {
    std::vector<bool> flags;
    for (const auto& connection : connections_) flags.push_back(connection->evicted);
    return flags;
  }

  const Clock::time_point start_{};
  const HTTPRoute list_{};  // a route of large answers
  const HTTPRoute item_{};  // one of small answers
  std::shared_ptr<ConnectionBudget> budget_;
  std::unique_ptr<ConnectionRoster> roster_;
  std::vector<std::shared_ptr<FakeConnection>> connections_;
};

struct Admission {
  std::string address;
  Clock::duration at;
  int evicted;  // the index of the connection evicted for it; -1: none (refused)
};

TEST_F(ConnectionRosterTest, ThoseThatMakeNoProgressMakeRoomWhateverTheAddressAndNoOtherDoes) {
  open("10.0.0.1", Standing::handling, 0s);             // 0
  open("10.0.0.1", Standing::idle, 5s);                 // 1
  open("10.0.0.1", Standing::waiting, 2s, 10'000);      // 2: 1,250 bytes a second by 10 s
  open("10.0.0.2", Standing::waiting, 1s, 100);         // 3: 11 bytes a second
  open("10.0.0.2", Standing::writing, 0s);              // 4: its answer has gone nowhere since
  open("10.0.0.2", Standing::writing, 9500ms);          // 5: its answer goes out
  open("10.0.0.3", Standing::waiting, 9900ms);          // 6: accepted, nothing read yet
  open("10.0.0.3", Standing::closing, 8s);              // 7
  const std::vector<Admission> cases{
      {"10.0.0.1", 10s, 7},   // the lingering one, for an address holding more
      {"10.0.0.1", 10s, -1},  // an address at its share takes no place, whatever could give way
      {"10.0.0.4", 10s, 3},   // the slow request
      {"10.0.0.4", 10s, 1},   // the idle one
      {"10.0.0.5", 10s, 4},   // the stalled answer
      {"10.0.0.5", 10s, -1},  // every other makes progress, or has not had the time to send its request
  };
  std::vector<bool> expected(connections_.size(), false);
  std::vector<ConnectionBudget::Ticket> places;
  for (const auto& [address, at, evicted] : cases) {
    SCOPED_TRACE(address + " evicting " + std::to_string(evicted));
    auto place = roster_->admit(address, start_ + at);
    EXPECT_EQ(static_cast<bool>(place), evicted >= 0);
    if (evicted >= 0) expected[evicted] = true;
    EXPECT_EQ(this->evicted(), expected);
    // Their places count for their addresses before they enrol.
    places.push_back(std::move(place));
  }
  EXPECT_EQ(budget_->count(ConnectionBudget::Kind::connection), 8u);
  // Once that time has passed with nothing sent, it has stalled.
  places.push_back(roster_->admit("10.0.0.5", start_ + 10'900ms));
  EXPECT_TRUE(connections_[6]->evicted);

  // An evicted connection leaving later gives back nothing it no longer holds.
  roster_->leave(connections_[3].get());
  EXPECT_EQ(budget_->count(ConnectionBudget::Kind::connection), 8u);
}

// Among requests slower than the rate, and among idle connections, the
// address holding most of them gives way first, then the slowest request or
// the longest idle. A young request is judged by its rate over its own age:
// at the rate, it never gives way.
TEST_F(ConnectionRosterTest, AmongThoseThatStallAlikeTheAddressHoldingMostOfThemGivesWayFirst) {
  open("10.0.0.1", Standing::waiting, 0s, 400);  // 0: 40 bytes a second by 10 s
  open("10.0.0.1", Standing::waiting, 0s, 100);  // 1: 10 bytes a second
  open("10.0.0.2", Standing::waiting, 0s);       // 2: nothing
  open("10.0.0.2", Standing::idle, 1s);          // 3
  open("10.0.0.2", Standing::idle, 2s);          // 4
  open("10.0.0.3", Standing::idle, 0s);          // 5
  open("10.0.0.3", Standing::waiting, 9500ms, 600);  // 6: 1,200 bytes a second, young
  open("10.0.0.3", Standing::handling, 0s);      // 7
  std::vector<ConnectionBudget::Ticket> places;
  std::vector<bool> expected(connections_.size(), false);
  for (const int evicted : {1, 2, 0, 3, 5, 4}) {
    SCOPED_TRACE(evicted);
    places.push_back(roster_->admit("10.0.1." + std::to_string(evicted), start_ + 10s));
    expected[evicted] = true;
    EXPECT_EQ(this->evicted(), expected);
  }
  EXPECT_FALSE(roster_->admit("10.0.1.6", start_ + 10s));
  EXPECT_EQ(this->evicted(), expected);
}

// A connection accepted within the opening time, none of whose first
// request has been read yet, nor of its TLS handshake, has not had the time
// to send it: it never gives way, and counts for no address.
// From its first byte read, or once that time has passed, its request is
// judged by its rate since the accept, the handshake's bytes counted. The
// newcomer comes at 10 s; the places the cases leave free are taken by
// handlers at work.
TEST_F(ConnectionRosterTest, AConnectionThatHasNotHadTheTimeToSendItsRequestNeverGivesWay) {
  struct Opened {
    std::string address;
    Clock::duration accepted;
    std::size_t handshakeBytes = 0;
    std::size_t requestBytes = 0;  // read 40 ms after the accept
  };
  struct Case {
    std::string name;
    std::vector<Opened> opened;
    int evicted;  // the index of the one evicted for the newcomer; -1: none (refused)
  };
  const Opened young{"10.0.0.1", 9500ms};
  const std::vector<Case> cases{
      {"a browser's four fresh connections stay; a slow request of an address holding fewer gives way",
       {young, young, young, young, {"10.0.0.2", 0s, 0, 100}, {"10.0.0.2", 0s, 0, 50}},
       5},
      {"young ones and handlers alone: the newcomer is refused", {young, young, young, young}, -1},
      {"past the opening time with nothing sent, it has stalled", {{"10.0.0.1", 9100ms}, {"10.0.0.2", 8900ms}}, 1},
      {"a handshake's bytes at the rate since the accept make progress, below it they stall",
       {{"10.0.0.1", 8500ms, 1000}, {"10.0.0.2", 8500ms, 600}},
       1},
      {"a first byte read ends the opening: one at a byte in 100 ms has stalled",
       {{"10.0.0.1", 9900ms}, {"10.0.0.2", 9900ms, 0, 1}},
       1},
      {"so does a handshake's: a ClientHello whole at once is at the rate, one trickled has stalled",
       {{"10.0.0.1", 9900ms, 517}, {"10.0.0.2", 9900ms, 3}},
       1},
      {"young ones count for no address: the address holding most that have stalled gives way",
       {young, young, young, {"10.0.0.1", 0s, 0, 100}, {"10.0.0.2", 0s, 0, 300}, {"10.0.0.2", 0s, 0, 200}},
       5},
  };
  for (const auto& [name, opened, evicted] : cases) {
    SCOPED_TRACE(name);
    fresh();
    for (const auto& [address, accepted, handshakeBytes, requestBytes] : opened) {
      auto connection = std::make_shared<FakeConnection>();
      roster_->enrol(connection, roster_->admit(address, start_ + accepted), start_ + accepted);
      if (handshakeBytes > 0) roster_->handshakeReceived(connection.get(), handshakeBytes);
      if (requestBytes > 0) roster_->received(connection.get(), requestBytes, start_ + accepted + 40ms);
      connections_.push_back(connection);
    }
    for (std::size_t handler = connections_.size(); handler < 8; ++handler) {
      open("10.0.9." + std::to_string(handler), Standing::handling, 0s);
    }
    const auto place = roster_->admit("10.0.1.1", start_ + 10s);
    EXPECT_EQ(static_cast<bool>(place), evicted >= 0);
    std::vector<bool> expected(8, false);
    if (evicted >= 0) expected[evicted] = true;
    EXPECT_EQ(this->evicted(), expected);
  }
}

// Bytes waiting unread in a socket count with those read, and a request
// whose head they end has come: it never gives way while they wait, nor
// does an idle connection whose next request has come so. Bytes that end no
// head leave a slow request slow unless they bring it to the rate, and an
// idle connection idle. A stalled answer gives way whatever its client sent
// since (the server reads nothing more until its answer is out).
TEST_F(ConnectionRosterTest, BytesWaitingUnreadCountWithThoseReadAndAWholeHeadHasCome) {
  open("10.0.0.1", Standing::waiting, 0s)->waiting = {50, true};        // 0: a whole request
  open("10.0.0.1", Standing::idle, 0s)->waiting = {50, true};           // 1: its next one, whole
  open("10.0.0.2", Standing::writing, 0s)->waiting = {50, true};        // 2: its answer has gone nowhere since
  open("10.0.0.2", Standing::waiting, 0s, 100)->waiting = {10, false};  // 3: 11 bytes a second
  open("10.0.0.4", Standing::waiting, 9s, 100)->waiting = {600, false};  // 4: 700 bytes a second
  open("10.0.0.4", Standing::waiting, 0s)->waiting = {1, false};        // 5: a byte in 10 s
  open("10.0.0.5", Standing::idle, 5s)->waiting = {1, false};           // 6
  open("10.0.0.3", Standing::handling, 0s);                             // 7
  std::vector<ConnectionBudget::Ticket> places;
  std::vector<bool> expected(connections_.size(), false);
  for (const int evicted : {5, 3, 6, 2, -1}) {
    SCOPED_TRACE(evicted);
    auto place = roster_->admit("10.0.1.1", start_ + 10s);
    EXPECT_EQ(static_cast<bool>(place), evicted >= 0);
    if (evicted >= 0) expected[evicted] = true;
    EXPECT_EQ(this->evicted(), expected);
    places.push_back(std::move(place));
  }
}

// Counted from the moment each is built until it is freed, whatever part
// its client has taken; asked for before it is built, for one as large as
// its route's last.
TEST_F(ConnectionRosterTest, AnswersStayWithinTheBoundFromTheirBuildingUntilTheyAreFreed) {
  const auto first = open("10.0.0.1", Standing::handling, 0s);
  const auto second = open("10.0.0.2", Standing::handling, 0s);
  const auto third = open("10.0.0.3", Standing::handling, 0s);

  EXPECT_TRUE(roster_->roomToBuild(first.get(), &list_, start_));
  EXPECT_TRUE(roster_->holdAnswer(first.get(), &list_, 60, start_));
  // Not yet written, it never stalls: the second is not built, nor held
  // were it built.
  EXPECT_FALSE(roster_->roomToBuild(second.get(), &list_, start_ + 1500ms));
  EXPECT_FALSE(roster_->holdAnswer(second.get(), &list_, 60, start_ + 1500ms));
  // Its write begins, and its client takes some of it: it is all still held.
  roster_->answerProgress(first.get(), start_ + 2s);
  EXPECT_EQ(roster_->answerBytesHeld(), 60u);

  // Its client has taken nothing since for the stall time: it gives way
  // before the second is built, and counts until its connection frees it.
  EXPECT_TRUE(roster_->roomToBuild(second.get(), &list_, start_ + 3s));
  EXPECT_TRUE(first->evicted);
  EXPECT_EQ(roster_->answerBytesHeld(), 60u);
  roster_->releaseAnswer(first.get());
  EXPECT_EQ(roster_->answerBytesHeld(), 0u);
  EXPECT_TRUE(roster_->holdAnswer(second.get(), &list_, 60, start_ + 3s));

  // An answer larger than the bound waits for no other to be held...
  EXPECT_FALSE(roster_->holdAnswer(third.get(), &list_, 500, start_ + 3s));
  EXPECT_FALSE(second->evicted);
  // ...and is held alone, once the other is freed.
  roster_->releaseAnswer(second.get());
  EXPECT_EQ(roster_->answerBytesHeld(), 0u);
  EXPECT_TRUE(roster_->holdAnswer(third.get(), &list_, 500, start_ + 3s));
  roster_->leave(third.get());
  EXPECT_EQ(roster_->answerBytesHeld(), 0u);

  // Nothing is built for a connection that was evicted or has left.
  EXPECT_FALSE(roster_->roomToBuild(first.get(), &list_, start_ + 4s));
  EXPECT_FALSE(roster_->roomToBuild(third.get(), &list_, start_ + 4s));
  EXPECT_TRUE(roster_->roomToBuild(second.get(), &list_, start_ + 4s));
}

// A read is judged by its own route's last answer: beside large answers
// that fill the bound, a route of small answers (or one not answered yet)
// is built, and a route whose answer has shrunk is judged small again. A
// route not answered yet is not taken for small: its answer may be large.
TEST_F(ConnectionRosterTest, AReadIsJudgedByItsOwnRoutesLastAnswer) {
  const auto large = open("10.0.0.1", Standing::handling, 0s);
  const auto reader = open("10.0.0.2", Standing::handling, 0s);
  EXPECT_FALSE(roster_->answerLikelySmall(&list_));
  EXPECT_TRUE(roster_->holdAnswer(large.get(), &list_, 80, start_));
  EXPECT_FALSE(roster_->answerLikelySmall(&list_));
  EXPECT_FALSE(roster_->roomToBuild(reader.get(), &list_, start_));
  EXPECT_TRUE(roster_->roomToBuild(reader.get(), &item_, start_));
  EXPECT_TRUE(roster_->holdAnswer(reader.get(), &item_, 0, start_));
  EXPECT_TRUE(roster_->answerLikelySmall(&item_));
  EXPECT_TRUE(roster_->roomToBuild(reader.get(), &item_, start_));
  EXPECT_EQ(roster_->answerBytesHeld(), 80u);

  EXPECT_TRUE(roster_->holdAnswer(reader.get(), &list_, 0, start_));
  EXPECT_TRUE(roster_->answerLikelySmall(&list_));
  EXPECT_TRUE(roster_->roomToBuild(reader.get(), &list_, start_));
  EXPECT_FALSE(large->evicted);
}

}  // namespace
}  // namespace zx4
