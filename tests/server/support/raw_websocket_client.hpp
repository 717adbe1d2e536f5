#pragma once
// A WebSocket client on a plain socket, for tests that look at the frames
// on the wire: it reads slowly (a small receive buffer), so that the
// server's writes back up, and sends the control frames it likes (a ping of
// its own, pongs when and with what payload it chooses). Every read gives
// up after a generous bound instead of hanging.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace zx4::test {

struct WireFrame {
  std::uint8_t firstByte = 0;
  std::string payload;
};

// The frame at the start of `bytes` (unmasked, as a server sends), and how
// many bytes it took; none while it is incomplete.
inline std::optional<std::pair<WireFrame, std::size_t>> frameAt(const std::string& bytes) {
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

// A masked frame of fewer than 126 bytes, as a client must send it.
inline std::string maskedFrame(std::uint8_t firstByte, const std::string& payload) {
  const std::string key = "\x12\x34\x56\x78";
  std::string frame{static_cast<char>(firstByte), static_cast<char>(0x80 | payload.size())};
  frame += key;
  for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ key[i % 4]);
  return frame;
}

// The pongs a client can send without reading a ping: counters, empty ones,
// the same few again and again, most of them before any ping asked for
// them; masked frames back to back.
inline std::string guessedPongFrames() {
  std::string frames = maskedFrame(0x8A, "") + maskedFrame(0x8A, "0");
  for (int i = 1; i <= 16; ++i) frames += maskedFrame(0x8A, std::to_string(i));
  return frames;
}

inline std::string webSocketUpgradeRequest(const std::string& target) {
  return "GET " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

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
    if (!connected_ || !sendAll(webSocketUpgradeRequest(target))) return false;
    while (buffer_.find("\r\n\r\n") == std::string::npos) {
      if (!receiveMore()) return false;
    }
    const bool switched = buffer_.rfind("HTTP/1.1 101", 0) == 0;
    buffer_.erase(0, buffer_.find("\r\n\r\n") + 4);
    return switched;
  }

  bool ping(const std::string& payload) { return sendAll(maskedFrame(0x89, payload)); }
  bool pong(const std::string& payload) { return sendAll(maskedFrame(0x8A, payload)); }
  bool text(const std::string& payload) { return sendAll(maskedFrame(0x81, payload)); }
  // Frames made with maskedFrame().
  bool sendFrames(const std::string& frames) { return sendAll(frames); }

  // A masked close frame carrying `code`.
  bool close(std::uint16_t code) {
    return sendAll(maskedFrame(0x88, std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)}));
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

}  // namespace zx4::test
