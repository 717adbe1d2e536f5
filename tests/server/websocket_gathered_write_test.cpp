// Messages that leave in one socket write, read back off the wire: every
// message keeps the frame it had on its own (header and payload), and a
// client's ping that arrives while a long write is under way gets its pong
// whole, between two messages, never inside one.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/support/numbered_messages.hpp"
#include "server/support/raw_websocket_client.hpp"
#include "server/support/server_fixture.hpp"
#include "server/transport/websocket_gathered_write.hpp"
#include "server/websocket_offer_batch.hpp"

namespace zx4 {
namespace {

using test::RawWebSocketClient;

struct Sent {
  WebSocketMessage::Kind kind;
  std::size_t size;
};

constexpr std::uint64_t kStreamed = 400;
constexpr std::size_t kStreamedBytes = 16 * 1024;

class WebSocketGatheredWriteTest : public test::ServerFixture {
 protected:
  // "/ws/together" offers `together` in one batch, so the connection takes
  // them at once and writes them in one go. "/ws/stream" queues far more
  // than the socket takes at once, then reads until the client leaves.
  void startWith(std::vector<Sent> together) {
    ASSERT_TRUE(start(
        [together](HTTPRouter&, WebSocketRouter& webSocketRouter) {
          webSocketRouter.add("/ws/together", alwaysUpgrade(),
                              [together](std::shared_ptr<WebSocketConnection> connection,
                                         const HTTPRequest&) -> asio::awaitable<void> {
                                {
                                  const WebSocketOfferBatch batch;
                                  for (std::size_t i = 0; i < together.size(); ++i) {
                                    connection->offer(WebSocketMessage{
                                        together[i].kind, std::make_shared<const std::string>(
                                                              together[i].size, static_cast<char>('a' + i))});
                                  }
                                }
                                while (co_await connection->receive()) {
                                }
                              });
          webSocketRouter.add("/ws/stream", alwaysUpgrade(),
                              [](std::shared_ptr<WebSocketConnection> connection,
                                 const HTTPRequest&) -> asio::awaitable<void> {
                                for (std::uint64_t number = 0; number < kStreamed; ++number) {
                                  connection->send(test::numberedMessage(number, kStreamedBytes));
                                }
                                while (co_await connection->receive()) {
                                }
                              });
        },
        [](HTTPServer::Options& options) {
          options.limits.webSocketSendQueueLimit = 2 * kStreamed;
          options.limits.webSocketSendQueueBytes = 2 * kStreamed * kStreamedBytes;
        }));
  }
};

TEST_F(WebSocketGatheredWriteTest, MessagesWrittenTogetherKeepTheirOwnFrames) {
  // Each length form: 7 bits (up to 125), 16 bits (126 to 65535), 64 bits.
  const std::vector<Sent> together{{WebSocketMessage::Kind::text, 0},          {WebSocketMessage::Kind::binary, 125},
                                   {WebSocketMessage::Kind::text, 126},        {WebSocketMessage::Kind::binary, 4104},
                                   {WebSocketMessage::Kind::binary, 65'535},   {WebSocketMessage::Kind::text, 65'536}};
  startWith(together);
  RawWebSocketClient client(port());
  ASSERT_TRUE(client.upgrade("/ws/together"));
  for (std::size_t i = 0; i < together.size(); ++i) {
    SCOPED_TRACE(i);
    const auto frame = client.next();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->firstByte, together[i].kind == WebSocketMessage::Kind::binary ? 0x82 : 0x81);
    EXPECT_EQ(frame->payload, std::string(together[i].size, static_cast<char>('a' + i)));
  }
}

TEST_F(WebSocketGatheredWriteTest, APingDuringAStreamGetsItsPongBetweenMessages) {
  startWith({});
  RawWebSocketClient client(port());
  ASSERT_TRUE(client.upgrade("/ws/stream"));
  // Unread, the messages fill the socket and the server's write waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(client.ping("in the stream"));
  std::uint64_t expected = 0;
  int pongs = 0;
  while (expected < kStreamed || pongs == 0) {
    const auto frame = client.next();
    ASSERT_TRUE(frame.has_value()) << "after message " << expected;
    if (frame->firstByte == 0x8A) {
      EXPECT_EQ(frame->payload, "in the stream");
      ++pongs;
      continue;
    }
    // The server's own ping, when the stream takes long enough for one:
    // answered as a browser does.
    if (frame->firstByte == 0x89) {
      ASSERT_TRUE(client.pong(frame->payload));
      continue;
    }
    ASSERT_EQ(frame->firstByte, 0x82);
    ASSERT_EQ(frame->payload.size(), kStreamedBytes);
    ASSERT_EQ(test::numberOf(frame->payload), expected);
    ++expected;
  }
  EXPECT_EQ(pongs, 1);
}

// A write that took only part of the gathered bytes leaves exactly the
// rest, wherever it stopped: inside a header, inside a payload, on a
// boundary, or nowhere at all.
TEST(WebSocketGatheredWriteRest, ConsumeLeavesTheUnwrittenBytes) {
  WebSocketGatheredWrite gathered;
  gathered.add(WebSocketMessage::binary(std::string(4104, 'a')));
  gathered.add(WebSocketMessage::text(std::string(3, 'b')));
  const auto bytesOf = [](const WebSocketGatheredWrite& write) {
    std::string bytes;
    for (const auto& buffer : write.buffers()) bytes.append(static_cast<const char*>(buffer.data()), buffer.size());
    return bytes;
  };
  const std::string all = bytesOf(gathered);
  ASSERT_EQ(all.size(), gathered.bytes());
  ASSERT_EQ(all.size(), 4 + 4104 + 2 + 3);
  for (const std::size_t written : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{5}, std::size_t{4108},
                                    std::size_t{4109}, std::size_t{4111}, all.size() - 1, all.size()}) {
    SCOPED_TRACE(written);
    WebSocketGatheredWrite partly;
    partly.add(WebSocketMessage::binary(std::string(4104, 'a')));
    partly.add(WebSocketMessage::text(std::string(3, 'b')));
    partly.consume(written);
    EXPECT_EQ(bytesOf(partly), all.substr(written));
    EXPECT_EQ(partly.bytes(), all.size() - written);
  }
}

}  // namespace
}  // namespace zx4
