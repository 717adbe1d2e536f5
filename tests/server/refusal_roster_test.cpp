// Who makes room when every refusal place is taken, on a clock the test
// steps: a refusal whose answer is out and lingers, the longest lingering
// first; then a TLS handshake slower than the minimum rate since its
// accept, the slowest first and among those alike the oldest, its bytes
// waiting unread counted; never an answer being written nor a handshake at
// the rate. And the listener's lines about clients turned away come at
// most once every few seconds, each with the count since the last.

#include "server/transport/refusal_roster.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/transport/server_core.hpp"
#include "server/transport/turn_away_log.hpp"

namespace zx4 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class FakeRefusal final : public ConnectionRoster::Member {
 public:
  void evict() override { evicted = true; }
  WaitingInput waitingInput() const override { return {waiting, false}; }
  bool evicted = false;
  std::size_t waiting = 0;  // bytes in its socket
};

// One refusal: accepted at `accepted`, its handshake's `bytes` read (and
// `waiting` more in its socket), or answering, or lingering since `answered`.
struct Refusal {
  Clock::duration accepted;
  RefusalRoster::Start start = RefusalRoster::Start::handshaking;
  std::size_t bytes = 0;
  std::size_t waiting = 0;
  std::optional<Clock::duration> answered = std::nullopt;
};

TEST(RefusalRosterTest, TheRefusalThatMakesLeastProgressMakesRoomAndNoneThatMakesProgress) {
  using Start = RefusalRoster::Start;
  const Refusal silent{9500ms};
  const Refusal answering{0s, Start::answering};
  struct Case {
    std::string name;
    std::vector<Refusal> refusals;  // four, every place
    int evicted;                    // the index of the one evicted for the newcomer at 10 s; -1: none
  };
  const std::vector<Case> cases{
      {"one lingering gives way first, the longest lingering",
       {silent, {0s, Start::answering, 0, 0, 9s}, {0s, Start::handshaking, 600, 0, 8s}, answering},
       2},
      {"then a silent handshake, the oldest first, however young",
       {{9990ms}, silent, answering, {9500ms, Start::handshaking, 517}},
       1},
      {"the slowest handshake first: a trickled ClientHello after a silent one",
       {{9990ms}, {9s, Start::handshaking, 30}, answering, answering},
       0},
      {"bytes waiting in its socket count with those read",
       {{9500ms, Start::handshaking, 0, 600}, {9900ms}, answering, answering},
       1},
      {"a ClientHello at the rate and answers being written: the newcomer gets nothing",
       {{9500ms, Start::handshaking, 300}, {9500ms, Start::handshaking, 100, 200}, answering, answering},
       -1},
  };
  for (const auto& [name, refusals, evicted] : cases) {
    SCOPED_TRACE(name);
    ServerLimits limits;
    limits.maxRefusals = 4;
    const auto budget = std::make_shared<ConnectionBudget>(limits, 4096);
    RefusalRoster roster(budget, 500);
    const Clock::time_point start{};
    std::vector<std::shared_ptr<FakeRefusal>> members;
    for (const auto& refusal : refusals) {
      auto member = std::make_shared<FakeRefusal>();
      member->waiting = refusal.waiting;
      roster.enrol(member, roster.admit(start + refusal.accepted), start + refusal.accepted, refusal.start);
      if (refusal.bytes > 0) roster.handshakeReceived(member.get(), refusal.bytes);
      if (refusal.answered) roster.answered(member.get(), start + *refusal.answered);
      members.push_back(member);
    }
    ASSERT_EQ(budget->count(ConnectionBudget::Kind::refusal), 4u);
    const auto place = roster.admit(start + 10s);
    EXPECT_EQ(static_cast<bool>(place), evicted >= 0);
    for (std::size_t i = 0; i < members.size(); ++i)
      EXPECT_EQ(members[i]->evicted, static_cast<int>(i) == evicted) << i;
    EXPECT_EQ(budget->count(ConnectionBudget::Kind::refusal), 4u);
  }
}

TEST(TurnAwayLogTest, EachTroubleIsWrittenAtMostEveryIntervalWithTheCountSinceItsLastLine) {
  using Trouble = TurnAwayLog::Trouble;
  struct Step {
    Trouble trouble;
    Clock::duration at;
    std::optional<std::size_t> line;  // the count a line says, if one is due
  };
  const std::vector<Step> steps{
      {Trouble::full, 0s, 1},         {Trouble::full, 1s, std::nullopt},
      {Trouble::addressShare, 1s, 1}, {Trouble::full, 4900ms, std::nullopt},
      {Trouble::full, 5s, 3},         {Trouble::addressShare, 5s, std::nullopt},
      {Trouble::full, 60s, 1},        {Trouble::addressShare, 60s, 2},
  };
  TurnAwayLog log;
  for (const auto& [trouble, at, line] : steps) {
    SCOPED_TRACE(std::chrono::duration<double>(at).count());
    EXPECT_EQ(log.turnedAway(trouble, Clock::time_point{} + at), line);
  }
}

}  // namespace
}  // namespace zx4
