// A route that keeps only the newest messages, over real sockets: a client
// that reads slower than the route sends loses its oldest messages, counted,
// and stays connected; a client that answers no ping is dropped after the
// route's idle time.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "server/support/http_test_client.hpp"
#include "server/support/server_fixture.hpp"

namespace zx4 {
namespace {

using test::WebSocketTestClient;

constexpr int kOffered = 200;

class WebSocketSendPolicyTest : public test::ServerFixture {
 protected:
  void startWithRoutes() {
    ASSERT_TRUE(start([this](HttpRouter&, WebSocketRouter& webSocketRouter) {
      webSocketRouter.add(
          "/ws/newest", alwaysUpgrade(),
          [this](std::shared_ptr<WebSocketConnection> connection, const HttpRequest&) -> asio::awaitable<void> {
            co_await flood(connection);
            while (co_await connection->receive()) {
            }
          },
          WebSocketSendPolicy::newestOnly(8, {}));
      webSocketRouter.add(
          "/ws/idle", alwaysUpgrade(),
          [this](std::shared_ptr<WebSocketConnection> connection, const HttpRequest&) -> asio::awaitable<void> {
            while (co_await connection->receive()) {
            }
            idleHandlerEnded_ = true;
          },
          WebSocketSendPolicy::newestOnly(8, std::chrono::milliseconds(300)));
    }));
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

  static void waitFor(const std::atomic<bool>& flag) {
    for (int i = 0; i < 3000 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  std::atomic<int> accepted_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<bool> floodDone_{false};
  std::atomic<bool> idleHandlerEnded_{false};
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

TEST_F(WebSocketSendPolicyTest, AClientThatAnswersNoPingIsDropped) {
  startWithRoutes();
  WebSocketTestClient client("127.0.0.1", port());
  ASSERT_TRUE(client.open("/ws/idle"));  // and never reads again, so never answers a ping
  waitFor(idleHandlerEnded_);
  EXPECT_TRUE(idleHandlerEnded_);
}

}  // namespace
}  // namespace zx4
