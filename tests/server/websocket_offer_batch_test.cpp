// Offers gathered in a batch, over real sockets: however the offers of
// several connections interleave, each connection receives its own messages
// whole and in the order they were offered, also when a connection already
// had messages of its own under way; a closing connection takes none.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/support/http_test_client.hpp"
#include "server/support/numbered_messages.hpp"
#include "server/support/server_fixture.hpp"
#include "server/websocket_offer_batch.hpp"

namespace zx4 {
namespace {

using test::numberOf;
using test::WebSocketTestClient;

constexpr int kClients = 3;
// offerAll splits this at kEach / 2: numbers 0 to 19 are offered one by one and 20 to 39 while the
// batch exists, so each client has to see the seam between the two at 19 and 20.
constexpr std::uint64_t kEach = 40;

class WebSocketOfferBatchTest : public test::ServerFixture {
 protected:
  void startWithRoute() {
    ASSERT_TRUE(start([this](HTTPRouter&, WebSocketRouter& webSocketRouter) {
      webSocketRouter.add("/ws/batched", alwaysUpgrade(),
                          [this](std::shared_ptr<WebSocketConnection> connection,
                                 const HTTPRequest&) -> asio::awaitable<void> {
                            {
                              // The braces end the lock before the first co_await. Held across a
                              // suspension, it would block offerAll and connected(), and the
                              // coroutine might resume on another thread than the one that locked.
                              const std::lock_guard<std::mutex> lock(mutex_);
                              connections_.push_back(connection);
                            }
                            while (co_await connection->receive()) {
                            }
                          });
    }));
  }

  // On the control strand, as a route's code would: the first half of each
  // connection's messages one by one, the rest in one batch, round robin.
  std::vector<bool> offerAll(bool closeLast) {
    std::promise<std::vector<bool>> done;
    // The lambda refers to the local promise, which stays alive because this function blocks in
    // get() until the value is set. Calling it from the control strand itself would wait forever,
    // as the posted work could not start.
    asio::post(runtime_.control(), [this, closeLast, &done] {
      const std::lock_guard<std::mutex> lock(mutex_);
      // The close comes before the first offer, so every one of this connection's 40 messages
      // meets a connection that is already closing.
      if (closeLast) connections_.back()->close(4002, "stream_closed");
      std::vector<bool> accepted(connections_.size(), true);
      for (std::uint64_t number = 0; number < kEach / 2; ++number) {
        for (auto& connection : connections_) connection->offer(test::numberedMessage(number));
      }
      // Nothing uses the object by name; what counts is its lifetime, which spans the whole loop
      // below and ends with the lambda, before the lock is released.
      const WebSocketOfferBatch batch;
      for (std::uint64_t number = kEach / 2; number < kEach; ++number) {
        for (std::size_t i = 0; i < connections_.size(); ++i) {
          // The offer stands left of && so that it is made even after an earlier refusal. One
          // refused offer leaves the entry false for good; results of the first half are not
          // recorded.
          accepted[i] = connections_[i]->offer(test::numberedMessage(number)) && accepted[i];
        }
      }
      done.set_value(accepted);
    });
    return done.get_future().get();
  }

  std::size_t connected() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
  }

  std::mutex mutex_;
  // Ordered by when the handlers ran, which need not be the order in which the clients opened. The
  // mutex guards it between handlers, the strand and the test thread.
  std::vector<std::shared_ptr<WebSocketConnection>> connections_;
};

TEST_F(WebSocketOfferBatchTest, EachConnectionGetsItsMessagesWholeAndInOrder) {
  startWithRoute();
  std::vector<std::unique_ptr<WebSocketTestClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<WebSocketTestClient>("127.0.0.1", port()));
    ASSERT_TRUE(clients.back()->open("/ws/batched"));
  }
  // A client's open can return before its handler has registered the connection, so this polls for
  // up to 2000 x 5 ms = 10 seconds.
  for (int wait = 0; wait < 2000 && connected() < kClients; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(connected(), static_cast<std::size_t>(kClients));

  const auto accepted = offerAll(false);
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(accepted[static_cast<std::size_t>(i)]);
    for (std::uint64_t number = 0; number < kEach; ++number) {
      const auto message = clients[static_cast<std::size_t>(i)]->read(std::chrono::seconds(10));
      ASSERT_TRUE(message.has_value());
      ASSERT_EQ(message->size(), 4104u);
      ASSERT_EQ(numberOf(*message), number);
    }
  }
}

TEST_F(WebSocketOfferBatchTest, AClosingConnectionTakesNothingFromABatch) {
  startWithRoute();
  WebSocketTestClient open("127.0.0.1", port());
  WebSocketTestClient closing("127.0.0.1", port());
  ASSERT_TRUE(open.open("/ws/batched"));
  // Waiting for the first connection before opening the second fixes the order: index 0 is the
  // open client, and back(), which offerAll closes, is the closing one.
  for (int wait = 0; wait < 2000 && connected() < 1; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(closing.open("/ws/batched"));
  for (int wait = 0; wait < 2000 && connected() < 2; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(connected(), 2u);

  const auto accepted = offerAll(true);
  EXPECT_TRUE(accepted[0]);
  EXPECT_FALSE(accepted[1]);
  EXPECT_EQ(closing.read(std::chrono::seconds(10)), std::nullopt);
  EXPECT_EQ(closing.closeReceived().code, 4002);
  for (std::uint64_t number = 0; number < kEach; ++number) {
    const auto message = open.read(std::chrono::seconds(10));
    ASSERT_TRUE(message.has_value());
    ASSERT_EQ(numberOf(*message), number);
  }
}

}  // namespace
}  // namespace zx4
