// How a message leaves the server on the wire: whole, in one final frame,
// however long it is. A message cut into many frames costs the server one
// socket write per piece for every client it is sent to.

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

}  // namespace
}  // namespace zx4
