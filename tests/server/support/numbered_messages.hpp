#pragma once

// Binary WebSocket messages that carry a sequence number in their first eight
// bytes, so a client can tell which of them reached it and in what order.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "server/websocket_connection.hpp"

namespace zx4::test {

// 4,104 bytes by default: the size of an audio frame.
inline WebSocketMessage numberedMessage(std::uint64_t number, std::size_t bytes = 4104) {
  std::string payload(bytes, '\0');
  std::memcpy(payload.data(), &number, sizeof number);
  return WebSocketMessage::binary(std::move(payload));
}

inline std::uint64_t numberOf(const std::string& message) {
  std::uint64_t number = 0;
  std::memcpy(&number, message.data(), sizeof number);
  return number;
}

}  // namespace zx4::test
