// How a message leaves the server on the wire: whole, in one final frame,
// however long it is. A message cut into many frames costs the server one
// socket write per piece for every client it is sent to.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/support/http_test_client.hpp"
#include "server/support/server_fixture.hpp"

namespace zx4 {
namespace {

struct FramingCase {
  std::string target;
  WebSocketMessage::Kind kind;
  std::size_t size;
  std::uint8_t expectedFirstByte;  // FIN and the opcode
};

// The first frame after the handshake: its first byte, the payload length
// it declares and the payload bytes that follow it.
struct FirstFrame {
  std::uint8_t firstByte = 0;
  std::uint64_t length = 0;
  std::string payload;
};

std::optional<FirstFrame> firstFrameOf(const std::string& wire) {
  const auto headEnd = wire.find("\r\n\r\n");
  if (headEnd == std::string::npos) return std::nullopt;
  const std::string frames = wire.substr(headEnd + 4);
  if (frames.size() < 2) return std::nullopt;
  FirstFrame frame;
  frame.firstByte = static_cast<std::uint8_t>(frames[0]);
  std::size_t lengthBytes = 0;
  frame.length = static_cast<std::uint8_t>(frames[1]) & 0x7F;
  if (frame.length == 126) lengthBytes = 2;
  if (frame.length == 127) lengthBytes = 8;
  if (frames.size() < 2 + lengthBytes) return std::nullopt;
  if (lengthBytes > 0) frame.length = 0;
  for (std::size_t i = 0; i < lengthBytes; ++i) {
    frame.length = (frame.length << 8) | static_cast<std::uint8_t>(frames[2 + i]);
  }
  frame.payload = frames.substr(2 + lengthBytes, static_cast<std::size_t>(frame.length));
  return frame;
}

std::string upgradeRequest(const std::string& target) {
  return "GET " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

class WebSocketFramingTest : public test::ServerFixture {
 protected:
  void startWith(const std::vector<FramingCase>& cases) {
    ASSERT_TRUE(start(
        [cases](HttpRouter&, WebSocketRouter& webSocketRouter) {
          for (const auto& framing : cases) {
            webSocketRouter.add(framing.target, alwaysUpgrade(),
                                [framing](std::shared_ptr<WebSocketConnection> connection,
                                          const HttpRequest&) -> asio::awaitable<void> {
                                  connection->send(WebSocketMessage{
                                      framing.kind, std::make_shared<const std::string>(framing.size, 'l')});
                                  co_return;
                                });
          }
        },
        // The raw client never answers the close frame; its socket ends soon.
        [](HTTPServer::Options& options) { options.limits.webSocketCloseTimeout = std::chrono::milliseconds(200); }));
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
    const auto frame = firstFrameOf(test::rawExchange("127.0.0.1", port(), upgradeRequest(framing.target),
                                                      std::chrono::seconds(20)));
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->firstByte, framing.expectedFirstByte);
    EXPECT_EQ(frame->length, framing.size);
    EXPECT_EQ(frame->payload, std::string(framing.size, 'l'));
  }
}

}  // namespace
}  // namespace zx4
