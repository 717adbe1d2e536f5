// WebSocket routes over real sockets: the upgrade, messages both ways, close
// codes, the Origin check, limits (message size, queue, sessions), slow
// clients, and HTTPS.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "server/support/http_test_client.hpp"
#include "server/support/raw_websocket_client.hpp"
#include "server/support/server_fixture.hpp"

namespace zx4 {
namespace {

using test::WebSocketTestClient;

// Echoes every message; "close" makes it close with 4001 "bus_retired".
asio::awaitable<void> echo(std::shared_ptr<WebSocketConnection> connection, const HTTPRequest& request) {
  // Sent before the first receive, so a client that has read its greeting knows that its handler
  // is running and its session is counted.
  connection->send(WebSocketMessage::text("hello " + std::string(request.parameters.get("name").value_or("?"))));
  while (auto message = co_await connection->receive()) {
    if (*message->payload == "close") {
      connection->close(4001, "bus_retired");
      // Goes on to receive instead of returning, so the handler ends in one way only: when receive
      // yields no more messages.
      continue;
    }
    connection->send(*message);
  }
}

class WebSocketTest : public test::ServerFixture {
 protected:
  // Registers the same routes for each test; configure changes the server's options, such as its
  // limits, for a single test.
  void startWithRoutes(std::function<void(HTTPServer::Options&)> configure = {}) {
    ASSERT_TRUE(start(
        [this](HTTPRouter& router, WebSocketRouter& webSocketRouter) {
          router.get("/api/plain", [](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
            co_return HTTPResponse::json(HTTPStatuses::ok, "{}");
          });
          webSocketRouter.add("/ws/echo/:name", alwaysUpgrade(), echo);
          webSocketRouter.add(
              "/ws/guarded/:name",
              [](const HTTPRequest& request) -> asio::awaitable<UpgradeDecision> {
                // The refusal reaches the client as a 404, the same status a path without a route
                // gets, and the echo handler does not run.
                if (request.parameters.get("name") != "ok") co_return UpgradeDecision::refuse();
                HTTPHeaders headers;
                headers.add("X-Session", "s1");
                co_return UpgradeDecision::accept(std::move(headers));
              },
              echo);
          webSocketRouter.add("/ws/watched/:name", alwaysUpgrade(),
                              [this](std::shared_ptr<WebSocketConnection> connection,
                                     const HTTPRequest& request) -> asio::awaitable<void> {
                                co_await echo(connection, request);
                                // Set only once echo has returned, which means receive has yielded
                                // nothing. Tests use it to see that the server has really let go
                                // of the session.
                                handlerEnded_ = true;
                              });
          webSocketRouter.add("/ws/flood", alwaysUpgrade(),
                              [this](std::shared_ptr<WebSocketConnection> connection,
                                     const HTTPRequest&) -> asio::awaitable<void> {
                                const auto payload = WebSocketMessage::binary(std::string(64 * 1024, 'x'));
                                try {
                                  // Up to 5000 x 64 KiB, about 312 MiB, is far more than the
                                  // socket buffers of a client that does not read can hide, so the
                                  // send queue has to fill.
                                  for (int i = 0; i < 5000; ++i) {
                                    connection->send(payload);
                                    // The short pause suspends the handler so that other work on
                                    // its executor, such as writing to the socket, gets a turn
                                    // between bursts.
                                    if (i % 16 == 0) co_await sleepFor(std::chrono::milliseconds(1));
                                  }
                                } catch (const WebSocketSendError&) {
                                  floodDropped_ = true;
                                }
                                while (co_await connection->receive()) {
                                }
                              });
        },
        std::move(configure)));
  }

  std::atomic<bool> floodDropped_{false};
  std::atomic<bool> handlerEnded_{false};
};

TEST_F(WebSocketTest, EchoesMessagesAndClosesWithTheHandlersCode) {
  startWithRoutes();
  WebSocketTestClient client("127.0.0.1", port());
  ASSERT_TRUE(client.open("/ws/echo/ana"));
  EXPECT_EQ(client.read(), "hello ana");
  client.sendText("ping");
  EXPECT_EQ(client.read(), "ping");
  client.sendText("close");
  // The read that returns nothing marks the end of the connection; the code and reason are looked
  // at only after it.
  EXPECT_EQ(client.read(), std::nullopt);
  EXPECT_EQ(client.closeReceived().code, 4001);
  EXPECT_EQ(client.closeReceived().reason, "bus_retired");
}

TEST_F(WebSocketTest, AClientThatOnlyListensIsNeverTimedOut) {
  // The silence below lasts 800 ms, four times this timeout, so a request timeout that still
  // applied after the upgrade would have ended the session.
  startWithRoutes([](HTTPServer::Options& options) { options.limits.requestTimeout = std::chrono::milliseconds(200); });
  WebSocketTestClient client("127.0.0.1", port());
  ASSERT_TRUE(client.open("/ws/echo/quiet"));
  EXPECT_EQ(client.read(), "hello quiet");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  client.sendText("still here");
  EXPECT_EQ(client.read(), "still here");
}

// A client judged by its pings alone (the route sends it nothing after its
// greeting), with room for one session. One that never reads is dropped,
// whatever pongs it sends. One that answers each ping 0.7 s late, longer
// than a check's interval, reads: it keeps its place while newcomers try
// again and again to take it.
TEST_F(WebSocketTest, AClientIsJudgedByWhetherItAnswersThePings) {
  startWithRoutes([](HTTPServer::Options& options) {
    options.limits.webSocketStallLimit = std::chrono::seconds(4);
    options.limits.maxWebSocketSessions = 1;
  });
  {
    test::RawWebSocketClient forger(port());
    ASSERT_TRUE(forger.upgrade("/ws/watched/forger"));
    // Tries for at least 600 x 50 ms = 30 seconds, well beyond the stall limit of 4 seconds, and
    // stops as soon as the handler has ended.
    for (int i = 0; i < 600 && !handlerEnded_; ++i) {
      forger.sendFrames(test::guessedPongFrames());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(handlerEnded_) << "a client that never reads kept its place with guessed pongs";
  }

  std::unique_ptr<test::RawWebSocketClient> late;
  // With a cap of one session the upgrade fails until the forger's place is free, which can be a
  // little after its handler has ended; hence the retries, with 30 seconds of pauses in all.
  for (int i = 0; i < 3000 && !late; ++i) {
    auto attempt = std::make_unique<test::RawWebSocketClient>(port());
    if (attempt->upgrade("/ws/echo/late")) late = std::move(attempt);
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(late) << "the place was not given back";
  const auto greeting = late->next();
  ASSERT_TRUE(greeting);
  EXPECT_EQ(greeting->payload, "hello late");
  std::atomic<int> admitted{0};
  // Declared after the counter it increments, so it is destroyed first: when an assertion leaves
  // the test early, the thread is stopped and joined while admitted still exists.
  std::jthread newcomers;
  for (int answered = 0; answered < 3; ++answered) {
    const auto ping = late->next();
    // 0x89 is the first byte of a complete ping frame. Since nothing else was sent to the route,
    // the next frame has to be a ping, and a missing one means the client was dropped.
    ASSERT_TRUE(ping && ping->firstByte == 0x89) << "dropped after answering " << answered << " pings late";
    // Its first answer showed that it reads (the checks since have seen
    // it); from then on it is judged so.
    if (answered == 1) {
      // Starts before the second ping is answered, so newcomers compete for the only place during
      // two late answers, trying about every 50 ms.
      newcomers = std::jthread([&](std::stop_token answering) {
        while (!answering.stop_requested()) {
          WebSocketTestClient newcomer("127.0.0.1", port());
          if (newcomer.open("/ws/echo/newcomer")) ++admitted;
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // A pong has to carry its ping's payload, which only a client that has read the ping can know;
    // that separates this client from the forger.
    ASSERT_TRUE(late->pong(ping->payload));
  }
  newcomers.request_stop();
  // Joined before the counter is checked, so no attempt is still under way that could raise it
  // afterwards.
  newcomers.join();
  EXPECT_EQ(admitted, 0);
  ASSERT_TRUE(late->text("still here"));
  const auto echoed = late->next();
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->payload, "still here");
}

TEST_F(WebSocketTest, UpgradesAreCheckedBeforeTheHandlerRuns) {
  startWithRoutes();
  struct Case {
    std::string target;
    test::Fields fields;
    int status;
  };
  // A foreign Origin gives 403 on a WebSocket route and also on the plain HTTP route, while a
  // refusing guard and an unknown path both give 404.
  const std::vector<Case> cases{
      {"/ws/echo/x", {{"Origin", "http://evil.example"}}, 403},
      {"/ws/guarded/no", {}, 404},
      {"/ws/missing", {}, 404},
      {"/api/plain", {{"Origin", "http://evil.example"}}, 403},
  };
  for (const auto& row : cases) {
    WebSocketTestClient client("127.0.0.1", port());
    int status = 0;
    EXPECT_FALSE(client.open(row.target, row.fields, &status)) << row.target;
    EXPECT_EQ(status, row.status) << row.target;
  }
  WebSocketTestClient own("127.0.0.1", port());
  // The server's own address and port as Origin pass the check, so the header alone is no reason
  // for refusal.
  ASSERT_TRUE(own.open("/ws/guarded/ok", {{"Origin", "http://127.0.0.1:" + std::to_string(port())}}));
  EXPECT_EQ(own.read(), "hello ok");

  // Written out by hand to leave out Sec-WebSocket-Key: the path and the other upgrade headers are
  // valid, so the 400 comes from the missing key. rfind with position 0 tests only the start of
  // the answer.
  const auto noKey = test::rawExchange("127.0.0.1", port(),
                                       "GET /ws/echo/x HTTP/1.1\r\nHost: localhost\r\nConnection: Upgrade\r\n"
                                       "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n\r\n");
  EXPECT_EQ(noKey.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << noKey;
}

TEST_F(WebSocketTest, AMessageOverTheLimitEndsTheConnection) {
  startWithRoutes();
  WebSocketTestClient client("127.0.0.1", port());
  ASSERT_TRUE(client.open("/ws/echo/big"));
  EXPECT_EQ(client.read(), "hello big");
  // Exactly 16,384 bytes still come back whole; one byte more ends the connection with 1009, the
  // code for a message too big. The two sizes pin the limit as inclusive.
  client.sendText(std::string(16'384, 'a'));
  EXPECT_EQ(client.read()->size(), 16'384u);
  client.sendText(std::string(16'385, 'a'));
  EXPECT_EQ(client.read(), std::nullopt);
  EXPECT_EQ(client.closeReceived().code, 1009);
}

TEST_F(WebSocketTest, AClientThatCannotKeepUpIsDropped) {
  startWithRoutes([](HTTPServer::Options& options) { options.limits.webSocketSendQueueLimit = 8; });
  WebSocketTestClient client("127.0.0.1", port());
  // Reading stops before the upgrade, so that nothing the route sends is taken from the socket by
  // the client and the backlog reaches the queue of 8.
  client.stopReading();
  ASSERT_TRUE(client.open("/ws/flood"));
  for (int i = 0; i < 500 && !floodDropped_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(floodDropped_);
}

// Payloads are shared, so only a bound in bytes catches a client behind on
// large messages while the count of messages is still small.
TEST_F(WebSocketTest, AClientWhoseQueuedBytesPassTheBoundIsDropped) {
  startWithRoutes([](HTTPServer::Options& options) {
    // A count limit above the 5000 messages the route sends can't be reached, so only the byte
    // bound can drop the client: 1 MiB is 16 payloads of 64 KiB.
    options.limits.webSocketSendQueueLimit = 1'000'000;
    options.limits.webSocketSendQueueBytes = 1024 * 1024;
  });
  WebSocketTestClient client("127.0.0.1", port());
  client.stopReading();
  ASSERT_TRUE(client.open("/ws/flood"));
  for (int i = 0; i < 500 && !floodDropped_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(floodDropped_);
}

TEST_F(WebSocketTest, UpgradesPastTheSessionCapAreAnswered503UntilOneEnds) {
  startWithRoutes([](HTTPServer::Options& options) { options.limits.maxWebSocketSessions = 2; });
  auto first = std::make_unique<WebSocketTestClient>("127.0.0.1", port());
  ASSERT_TRUE(first->open("/ws/echo/one"));
  EXPECT_EQ(first->read(), "hello one");
  WebSocketTestClient second("127.0.0.1", port());
  ASSERT_TRUE(second.open("/ws/echo/two"));
  EXPECT_EQ(second.read(), "hello two");

  const std::string upgrade =
      "GET /ws/echo/three HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  // A raw exchange shows the whole answer, so the body can be checked as well as the status. Both
  // places are taken, as first and second have read their greetings.
  const auto refused = test::rawExchange("127.0.0.1", port(), upgrade);
  EXPECT_EQ(refused.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << refused;
  EXPECT_TRUE(refused.ends_with(R"({"error": "Too many WebSocket sessions"})")) << refused;

  first->close();
  EXPECT_EQ(first->read(), std::nullopt);
  first.reset();
  bool reopened = false;
  // The server may free the place only some time after the client has seen the close, so the
  // upgrade is tried up to 200 times, 50 ms apart.
  for (int attempt = 0; attempt < 200 && !reopened; ++attempt) {
    WebSocketTestClient again("127.0.0.1", port());
    reopened = again.open("/ws/echo/again");
    if (!reopened) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(reopened);
  // The session that stayed open throughout must not have suffered from the refusals or from the
  // other one's end.
  second.sendText("still served");
  EXPECT_EQ(second.read(), "still served");
}

// The run must not return while a session or its handler still uses the
// runtime: the fixture destroys it right afterwards.
TEST_F(WebSocketTest, StoppingSaysGoingAwayAndEndsOnlyAfterTheHandler) {
  startWithRoutes();
  WebSocketTestClient client("127.0.0.1", port());
  ASSERT_TRUE(client.open("/ws/watched/bye"));
  EXPECT_EQ(client.read(), "hello bye");
  // Stopping runs on its own thread so that this one can read the close meanwhile. Checking
  // handlerEnded_ after the join shows that the handler was done by the time the stop returned.
  std::thread stopper([this] { stopServer(); });
  EXPECT_EQ(client.read(), std::nullopt);
  stopper.join();
  EXPECT_EQ(client.closeReceived().code, 1001);
  EXPECT_TRUE(handlerEnded_);
}

TEST_F(WebSocketTest, HTTPSServesTheSameRoutesBesideLoopbackHTTP) {
  const auto [certificate, key] = test::writeSelfSignedPair(base_.string());
  startWithRoutes([certificate, key](HTTPServer::Options& options) {
    options.resolveTls = [certificate, key] { return std::optional<HTTPSPair>(HTTPSPair{certificate, key, 0}); };
  });
  // One port for each protocol: index 0 speaks plain HTTP and index 1 TLS.
  ASSERT_EQ(ports_.size(), 2u);
  const auto plain = test::rawExchange("127.0.0.1", port(0), "GET /api/plain HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(plain.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << plain;
  const auto secure = test::tlsExchange("127.0.0.1", port(1), "GET /api/plain HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(secure.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << secure;
  // The answer is the route's greeting, the first message sent, and not the echo of "x".
  EXPECT_EQ(test::tlsWebSocketRoundTrip("127.0.0.1", port(1), "/ws/echo/tls", "x"), "hello tls");
}

TEST_F(WebSocketTest, AKeyThatDoesNotLoadFailsTheRunBeforeAnythingListens) {
  const auto certificate = test::writeSelfSignedPair(base_.string()).first;
  // The temporary stream is destroyed at the end of this statement, which writes and closes the
  // file before the server tries to load it.
  std::ofstream(base_ / "bad-key.pem") << "not a key";
  const auto badKey = (base_ / "bad-key.pem").string();
  ASSERT_FALSE(start({}, [certificate, badKey](HTTPServer::Options& options) {
    options.resolveTls = [certificate, badKey] { return std::optional<HTTPSPair>(HTTPSPair{certificate, badKey, 0}); };
  }));
  // The failure happened in the server's run, not in this thread, so it is kept as an exception
  // pointer and thrown again here to check its type.
  EXPECT_THROW(std::rethrow_exception(runFailure()), HTTPSPairError);
  server_.reset();
}

}  // namespace
}  // namespace zx4
