// Which pongs answer the server's ping, and when an unanswered ping counts
// against a WebSocket client, on a clock the test steps.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/transport/pong_watch.hpp"

namespace zx4 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A client that never reads sends the pongs it can guess: counters, empty
// ones, the payload of a ping it saw long ago, and pongs before any ping.
TEST(PongWatchTest, OnlyAPongThatEchoesThePingOutAnswersIt) {
  const Clock::time_point start{};
  PongWatch watch(2500ms);
  watch.pongReceived("1");
  const auto first = watch.pingDue(start);
  ASSERT_TRUE(first);
  EXPECT_FALSE(watch.pingDue(start + 10s)) << "one ping out at a time";
  std::vector<std::string> forged{"", "0", "1", "2", "3", first->substr(1), *first + "x"};
  for (const auto& payload : forged) watch.pongReceived(payload);
  EXPECT_EQ(watch.unansweredSince(start + 1s), start);

  watch.pongReceived(*first);
  EXPECT_EQ(watch.unansweredSince(start + 1s), std::nullopt);
  watch.pongReceived(*first);  // again, before the next ping: nothing to answer
  const auto second = watch.pingDue(start + 2500ms);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  watch.pongReceived(*first);
  for (const auto& payload : forged) watch.pongReceived(payload);
  EXPECT_EQ(watch.unansweredSince(start + 5100ms), start + 2500ms);
}

// Until a client has answered a ping, the ping counts against it from the
// moment it went out: one that never reads is behind at once. Once it has
// answered, however late, it reads: a later ping counts only when the next
// would have been due.
TEST(PongWatchTest, AClientIsJudgedByWhetherItAnswersNotByHowFast) {
  const Clock::time_point start{};
  PongWatch watch(2500ms);
  const auto first = watch.pingDue(start);
  ASSERT_TRUE(first);
  EXPECT_EQ(watch.unansweredSince(start), start);
  EXPECT_EQ(watch.unansweredSince(start + 4900ms), start);
  watch.pongReceived(*first);
  EXPECT_EQ(watch.unansweredSince(start + 4900ms), std::nullopt);

  const auto later = start + 5s;
  const auto second = watch.pingDue(later);
  ASSERT_TRUE(second);
  EXPECT_EQ(watch.unansweredSince(later + 700ms), std::nullopt);
  EXPECT_EQ(watch.unansweredSince(later + 2499ms), std::nullopt);
  EXPECT_EQ(watch.unansweredSince(later + 2500ms), later);
  watch.pongReceived(*second);
  EXPECT_EQ(watch.unansweredSince(later + 4s), std::nullopt);
}

}  // namespace
}  // namespace zx4
