// Messages that leave in one socket write, read back off the wire: every
// message keeps the frame it had on its own (header and payload), and a
// client's ping that arrives while a long write is under way gets its pong
// whole, between two messages, never inside one.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/support/numbered_messages.hpp"
#include "server/support/server_fixture.hpp"
#include "server/transport/websocket_gathered_write.hpp"
#include "server/websocket_offer_batch.hpp"

namespace zx4 {
namespace {

struct WireFrame {
  std::uint8_t firstByte = 0;
  std::string payload;
};

// The frame at the start of `bytes` (unmasked, as a server sends), and how
// many bytes it took; none while it is incomplete.
std::optional<std::pair<WireFrame, std::size_t>> frameAt(const std::string& bytes) {
  if (bytes.size() < 2) return std::nullopt;
  WireFrame frame;
  frame.firstByte = static_cast<std::uint8_t>(bytes[0]);
  std::uint64_t length = static_cast<std::uint8_t>(bytes[1]) & 0x7F;
  std::size_t lengthBytes = length == 126 ? 2 : length == 127 ? 8 : 0;
  if (bytes.size() < 2 + lengthBytes) return std::nullopt;
  if (lengthBytes > 0) length = 0;
  for (std::size_t i = 0; i < lengthBytes; ++i) length = (length << 8) | static_cast<std::uint8_t>(bytes[2 + i]);
  const std::size_t size = 2 + lengthBytes + static_cast<std::size_t>(length);
  if (bytes.size() < size) return std::nullopt;
  frame.payload = bytes.substr(2 + lengthBytes, static_cast<std::size_t>(length));
  return std::make_pair(frame, size);
}

std::string gatheredUpgradeRequest(const std::string& target) {
  return "GET " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// A client on a plain socket that reads slowly at first, so that the
// server's writes back up, and can send a ping of its own.
class RawWebSocketClient {
 public:
  explicit RawWebSocketClient(unsigned short port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    const int smallBuffer = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &smallBuffer, sizeof smallBuffer);
    const timeval limit{20, 0};  // a generous bound on any one read
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawWebSocketClient() { ::close(fd_); }

  bool upgrade(const std::string& target) {
    if (!connected_ || !sendAll(gatheredUpgradeRequest(target))) return false;
    while (buffer_.find("\r\n\r\n") == std::string::npos) {
      if (!receiveMore()) return false;
    }
    const bool switched = buffer_.rfind("HTTP/1.1 101", 0) == 0;
    buffer_.erase(0, buffer_.find("\r\n\r\n") + 4);
    return switched;
  }

  // A masked ping, as a client must send it.
  bool ping(const std::string& payload) {
    const std::string key = "\x12\x34\x56\x78";
    std::string frame{static_cast<char>(0x89), static_cast<char>(0x80 | payload.size())};
    frame += key;
    for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ key[i % 4]);
    return sendAll(frame);
  }

  std::optional<WireFrame> next() {
    for (;;) {
      if (auto frame = frameAt(buffer_)) {
        buffer_.erase(0, frame->second);
        return frame->first;
      }
      if (!receiveMore()) return std::nullopt;
    }
  }

 private:
  bool sendAll(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  bool receiveMore() {
    char chunk[65536];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  int fd_;
  bool connected_ = false;
  std::string buffer_;
};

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
        [together](HttpRouter&, WebSocketRouter& webSocketRouter) {
          webSocketRouter.add("/ws/together", alwaysUpgrade(),
                              [together](std::shared_ptr<WebSocketConnection> connection,
                                         const HttpRequest&) -> asio::awaitable<void> {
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
                                 const HttpRequest&) -> asio::awaitable<void> {
                                for (std::uint64_t number = 0; number < kStreamed; ++number) {
                                  connection->send(test::numberedMessage(number, kStreamedBytes));
                                }
                                while (co_await connection->receive()) {
                                }
                              });
        },
        [](HTTPServer::Options& options) {
          options.limits.webSocketCloseTimeout = std::chrono::milliseconds(200);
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
