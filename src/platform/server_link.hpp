#pragma once
// A device of the hardware layer that a real audio server serves instead of
// the simulation: what the layer hands to the server rather than answering
// itself. Its listing, reads and listeners are the layer's own.

#include <cstdint>
#include <string>

#include "platform/audio_io.hpp"

namespace zx4::platform {

class ServerLink {
 public:
  virtual ~ServerLink() = default;

  // The name output units connect to.
  virtual const std::string& serverName() const = 0;
  // Asks the server for that buffer size and waits for its answer; called
  // outside the hardware's lock. kStatusOk: the server now runs at it.
  virtual Status writeBufferFrameSize(std::uint32_t frames) = 0;
};

}  // namespace zx4::platform
