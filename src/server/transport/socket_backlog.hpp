#pragma once
// What a TCP socket holds that it has not sent yet, and the bytes it has
// sent so far: the server's own part of a client's backlog. Bytes stay
// unsent while the peer's window is closed, which is what a peer whose
// application stops reading comes to once its receive buffer is full.

#include <cstdint>
#include <optional>

namespace zx4 {

struct SocketBacklog {
  bool unsent = false;
  std::uint64_t sent = 0;
};

// None when the descriptor is not a TCP socket the system describes.
std::optional<SocketBacklog> socketBacklog(int descriptor);

}  // namespace zx4
