// How a message leaves the server on the wire: whole, in one final frame,
// however long it is. A message cut into many frames costs the server one
// socket write per piece for every client it is sent to. And how the server
// answers a client's close frame: a valid code is echoed, any other fails
// the connection as a protocol error.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/support/raw_websocket_client.hpp"
#include "server/support/server_fixture.hpp"

namespace zx4 {
namespace {

struct FramingCase {
  std::string target;
  WebSocketMessage::Kind kind;
  std::size_t size;
  std::uint8_t expectedFirstByte;  // FIN and the opcode
};

class WebSocketFramingTest : public test::ServerFixture {
 protected:
  void startWith(const std::vector<FramingCase>& cases) {
    ASSERT_TRUE(start(
        [cases](HTTPRouter&, WebSocketRouter& webSocketRouter) {
          for (const auto& framing : cases) {
            webSocketRouter.add(framing.target, alwaysUpgrade(),
                                [framing](std::shared_ptr<WebSocketConnection> connection,
                                          const HTTPRequest&) -> asio::awaitable<void> {
                                  connection->send(WebSocketMessage{
                                      framing.kind, std::make_shared<const std::string>(framing.size, 'l')});
                                  co_return;
                                });
          }
        }));
  }
};

TEST_F(WebSocketFramingTest, ALongMessageLeavesInOneFinalFrame) {
  const std::vector<FramingCase> cases{
      {"/ws/text", WebSocketMessage::Kind::text, 60'000, 0x81},
      {"/ws/binary", WebSocketMessage::Kind::binary, 150'000, 0x82},
  };
  startWith(cases);
  for (const auto& framing : cases) {
    SCOPED_TRACE(framing.target);
    // The client reads the first frame and leaves; the session ends on its
    // going, with no close handshake to wait out.
    test::RawWebSocketClient client(port());
    ASSERT_TRUE(client.upgrade(framing.target));
    const auto frame = client.next();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->firstByte, framing.expectedFirstByte);
    EXPECT_EQ(frame->payload, std::string(framing.size, 'l'));
  }
}

struct CloseCase {
  std::uint16_t sent;
  std::uint16_t answered;
};

TEST_F(WebSocketFramingTest, AClientsCloseCodeIsEchoedOnlyWhenValid) {
  ASSERT_TRUE(start([](HTTPRouter&, WebSocketRouter& webSocketRouter) {
    webSocketRouter.add("/ws/listen", alwaysUpgrade(),
                        [](std::shared_ptr<WebSocketConnection> connection,
                           const HTTPRequest&) -> asio::awaitable<void> {
                          while (co_await connection->receive()) {
                          }
                        });
  }));
  const std::vector<CloseCase> cases{
      {1000, 1000}, {1001, 1001}, {1003, 1003}, {1007, 1007}, {1011, 1011}, {3000, 3000},
      {4999, 4999}, {0, 1002},    {999, 1002},  {1004, 1002}, {1005, 1002}, {1006, 1002},
      {1015, 1002}, {2999, 1002}, {5000, 1002}, {65535, 1002},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.sent);
    test::RawWebSocketClient client(port());
    ASSERT_TRUE(client.upgrade("/ws/listen"));
    ASSERT_TRUE(client.close(row.sent));
    const auto frame = client.next();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->firstByte, 0x88);
    ASSERT_GE(frame->payload.size(), 2u);
    const auto code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(frame->payload[0]) << 8) |
                                                 static_cast<std::uint8_t>(frame->payload[1]));
    EXPECT_EQ(code, row.answered);
  }
}

}  // namespace
}  // namespace zx4
