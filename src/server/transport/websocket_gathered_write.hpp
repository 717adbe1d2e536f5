#pragma once
// Several queued messages of one connection as one socket write: each
// message's frame header (a final frame with its opcode, unmasked, the
// length in its shortest form) in a small fixed array, followed by the
// message's shared payload as it is. The bytes on the wire are those of the
// messages written one by one; only the number of writes changes.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <boost/asio/buffer.hpp>

#include "server/websocket_connection.hpp"

namespace zx4 {

class WebSocketGatheredWrite {
 public:
  static constexpr std::size_t kMaxMessages = 8;

  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == kMaxMessages; }

  void add(WebSocketMessage message) {
    auto& header = headers_[count_];
    const std::size_t headerSize = writeHeader(header, message);
    payloads_[count_] = std::move(message.payload);
    const std::string* payload = payloads_[count_].get();
    buffers_[2 * count_] = boost::asio::const_buffer(header.data(), headerSize);
    buffers_[2 * count_ + 1] = boost::asio::const_buffer(payload != nullptr ? payload->data() : nullptr,
                                                        payload != nullptr ? payload->size() : 0);
    ++count_;
  }

  // Valid until clear(); the payloads stay alive until then. What
  // consume() took is no longer part of them.
  std::span<const boost::asio::const_buffer> buffers() const {
    return std::span<const boost::asio::const_buffer>(buffers_.data(), 2 * count_).subspan(first_);
  }
  std::size_t bytes() const {
    std::size_t total = 0;
    for (const auto& buffer : buffers()) total += buffer.size();
    return total;
  }
  // Drops the first `written` bytes (a write that took only part of them).
  void consume(std::size_t written) {
    while (written > 0 && first_ < 2 * count_) {
      auto& buffer = buffers_[first_];
      const std::size_t taken = std::min(written, buffer.size());
      buffer += taken;
      written -= taken;
      if (buffer.size() == 0) ++first_;
    }
  }

  void clear() {
    for (std::size_t i = 0; i < count_; ++i) payloads_[i].reset();
    count_ = 0;
    first_ = 0;
  }

 private:
  using Header = std::array<unsigned char, 10>;

  static std::size_t writeHeader(Header& header, const WebSocketMessage& message) {
    const std::uint64_t length = message.payload ? message.payload->size() : 0;
    header[0] = message.kind == WebSocketMessage::Kind::binary ? 0x82 : 0x81;
    if (length < 126) {
      header[1] = static_cast<unsigned char>(length);
      return 2;
    }
    const std::size_t lengthBytes = length <= 0xFFFF ? 2 : 8;
    header[1] = lengthBytes == 2 ? 126 : 127;
    for (std::size_t i = 0; i < lengthBytes; ++i) {
      header[2 + i] = static_cast<unsigned char>(length >> (8 * (lengthBytes - 1 - i)));
    }
    return 2 + lengthBytes;
  }

  std::array<Header, kMaxMessages> headers_{};
  std::array<std::shared_ptr<const std::string>, kMaxMessages> payloads_;
  std::array<boost::asio::const_buffer, 2 * kMaxMessages> buffers_;
  std::size_t count_ = 0;
  std::size_t first_ = 0;  // buffers_ before it are written
};

}  // namespace zx4
