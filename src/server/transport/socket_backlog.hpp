#pragma once
// What a TCP socket says of its peer's reading: the bytes the peer has
// acknowledged so far, and whether bytes still wait in the socket (sent
// and not acknowledged, or not sent yet). A peer whose application stops
// reading fills its receive buffer, closes its window and acknowledges
// nothing more.

#include <cstdint>
#include <optional>

namespace zx4 {

struct SocketBacklog {
  std::uint64_t acknowledged = 0;
  bool waiting = false;
};

// None when the descriptor is not a TCP socket the system describes.
std::optional<SocketBacklog> socketBacklog(int descriptor);

}  // namespace zx4
