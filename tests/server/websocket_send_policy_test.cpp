// A route that keeps only the newest messages, over real sockets: a client
// that reads slower than the route sends loses its oldest messages, counted,
// and stays connected; a client that answers no ping is dropped after the
// route's idle time, and one that takes nothing after the stall limit.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "server/support/http_test_client.hpp"
#include "server/support/numbered_messages.hpp"
#include "server/support/server_fixture.hpp"

namespace zx4 {
namespace {

using test::numberOf;
using test::WebSocketTestClient;

constexpr int kOffered = 200;
// An audio-sized route: 8 frames queued, a socket that holds about as much.
constexpr std::size_t kKept = 8;
constexpr std::size_t kNumberedBytes = 4104;
constexpr std::uint64_t kWarmUp = 2000;
constexpr std::uint64_t kFlooded = 3000;  // 12 MB
// Queue, socket and the client's receive buffer together, with room to spare.
constexpr std::uint64_t kBehindAtMost = 64;

class WebSocketSendPolicyTest : public test::ServerFixture {
 protected:
  void startWithRoutes(std::function<void(HTTPServer::Options&)> configure = {}) {
    const bool started = start([this](HTTPRouter&, WebSocketRouter& webSocketRouter) {
      webSocketRouter.add(
          "/ws/newest", alwaysUpgrade(),
          [this](std::shared_ptr<WebSocketConnection> connection, const HTTPRequest&) -> asio::awaitable<void> {
            co_await flood(connection);
            while (co_await connection->receive()) {
            }
            newestHandlerEnded_ = true;
          },
          WebSocketSendPolicy::newestOnly(8, {}));
      webSocketRouter.add(
          "/ws/bounded", alwaysUpgrade(),
          [this](std::shared_ptr<WebSocketConnection> connection, const HTTPRequest&) -> asio::awaitable<void> {
            co_await floodNumbered(connection);
            connection->close(1000, "");
            while (co_await connection->receive()) {
            }
          },
          WebSocketSendPolicy::newestOnly(kKept, {}, kKept * kNumberedBytes));
      webSocketRouter.add(
          "/ws/idle", alwaysUpgrade(),
          [this](std::shared_ptr<WebSocketConnection> connection, const HTTPRequest&) -> asio::awaitable<void> {
            while (co_await connection->receive()) {
            }
            idleHandlerEnded_ = true;
          },
          WebSocketSendPolicy::newestOnly(8, std::chrono::milliseconds(300)));
    }, std::move(configure));
    ASSERT_TRUE(started);
  }

  // Far more than the socket buffers of a client that does not read can
  // take; then waits until the queue has let most of them go.
  asio::awaitable<void> flood(std::shared_ptr<WebSocketConnection> connection) {
    const auto payload = WebSocketMessage::binary(std::string(256 * 1024, 'x'));
    int accepted = 0;
    for (int i = 0; i < kOffered; ++i) accepted += connection->offer(payload) ? 1 : 0;
    accepted_ = accepted;
    for (int wait = 0; wait < 20'000 && connection->droppedMessages() < kOffered / 2; ++wait) {
      co_await sleepFor(std::chrono::milliseconds(1));
    }
    dropped_ = connection->droppedMessages();
    floodDone_ = true;
  }

  // Numbered messages: first in batches the client reads as they come, so
  // the connection's buffers grow as they do for a browser that keeps up;
  // then, once the client has stopped reading, far more than an unbounded
  // socket would hold, until the queue has let go of all but a few of them
  // (the socket takes no more).
  asio::awaitable<void> floodNumbered(std::shared_ptr<WebSocketConnection> connection) {
    std::uint64_t number = 0;
    while (number < kWarmUp) {
      for (std::size_t i = 0; i < kKept; ++i) connection->offer(test::numberedMessage(number++, kNumberedBytes));
      for (int wait = 0; wait < 20'000 && clientRead_ < number; ++wait) co_await sleepFor(std::chrono::milliseconds(1));
    }
    for (int wait = 0; wait < 20'000 && !clientStalled_; ++wait) co_await sleepFor(std::chrono::milliseconds(1));
    while (number < kWarmUp + kFlooded) connection->offer(test::numberedMessage(number++, kNumberedBytes));
    for (int wait = 0; wait < 20'000 && connection->droppedMessages() < kFlooded - kBehindAtMost; ++wait) {
      co_await sleepFor(std::chrono::milliseconds(1));
    }
    dropped_ = connection->droppedMessages();
    floodDone_ = true;
  }

  static void waitFor(const std::atomic<bool>& flag) {
    for (int i = 0; i < 3000 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  std::atomic<int> accepted_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<bool> floodDone_{false};
  std::atomic<std::uint64_t> clientRead_{0};
  std::atomic<bool> clientStalled_{false};
  std::atomic<bool> idleHandlerEnded_{false};
  std::atomic<bool> newestHandlerEnded_{false};
};

TEST_F(WebSocketSendPolicyTest, ASlowClientLosesItsOldestMessagesAndStaysConnected) {
  startWithRoutes();
  WebSocketTestClient client("127.0.0.1", port());
  client.stopReading();
  ASSERT_TRUE(client.open("/ws/newest"));
  waitFor(floodDone_);
  ASSERT_TRUE(floodDone_);
  EXPECT_EQ(accepted_, kOffered);
  EXPECT_GE(dropped_, static_cast<std::uint64_t>(kOffered / 2));
  const auto first = client.read(std::chrono::seconds(10));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->size(), 256u * 1024u);
}

// A client that stalls and reads again hears recent messages: everything
// between it and the newest fits in the queue and the socket's bounded
// buffer, not seconds of backlog.
TEST_F(WebSocketSendPolicyTest, AClientThatStallsIsOnlyAFewMessagesBehindWhenItReadsAgain) {
  startWithRoutes();
  WebSocketTestClient client("127.0.0.1", port());
  ASSERT_TRUE(client.open("/ws/bounded"));
  // A receive buffer the system does not grow: what the client is behind
  // is then the server's doing, not its own buffer's.
  client.fixReceiveBuffer(kKept * kNumberedBytes);
  while (clientRead_ < kWarmUp) {
    const auto message = client.read(std::chrono::seconds(10));
    ASSERT_TRUE(message.has_value());
    ASSERT_EQ(numberOf(*message), clientRead_.load());
    ++clientRead_;
  }
  clientStalled_ = true;
  waitFor(floodDone_);
  ASSERT_TRUE(floodDone_);
  EXPECT_GE(dropped_, kFlooded - kBehindAtMost);
  // What it reads before the newest message is what it was behind.
  std::uint64_t read = 0;
  std::uint64_t last = 0;
  while (const auto next = client.read(std::chrono::seconds(10))) {
    ++read;
    last = numberOf(*next);
  }
  EXPECT_EQ(last, kWarmUp + kFlooded - 1);
  EXPECT_LE(read, kBehindAtMost);
}

TEST_F(WebSocketSendPolicyTest, AClientThatAnswersNoPingIsDropped) {
  startWithRoutes();
  WebSocketTestClient client("127.0.0.1", port());
  ASSERT_TRUE(client.open("/ws/idle"));  // and never reads again, so never answers a ping
  waitFor(idleHandlerEnded_);
  EXPECT_TRUE(idleHandlerEnded_);
}

// Losing its oldest messages keeps a slow client, not one that takes
// nothing at all: that one gives its session up after the stall limit.
TEST_F(WebSocketSendPolicyTest, AClientThatTakesNothingIsDroppedAfterTheStallLimit) {
  startWithRoutes([](HTTPServer::Options& options) { options.limits.webSocketStallLimit = std::chrono::milliseconds(300); });
  WebSocketTestClient client("127.0.0.1", port());
  client.stopReading();
  ASSERT_TRUE(client.open("/ws/newest"));
  waitFor(newestHandlerEnded_);
  EXPECT_TRUE(newestHandlerEnded_);
}

}  // namespace
}  // namespace zx4
