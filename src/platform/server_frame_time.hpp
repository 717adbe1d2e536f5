#pragma once
// A JACK server's frame time is 32 bits and wraps after a day at 48 kHz;
// the render core reads a jump back as a gap in the sample time. This
// carries it on in 64 bits: the first cycle starts at the server's frame
// time, each later one adds the frames the server counted since.

#include <cstdint>
#include <optional>

namespace zx4::platform {

class ServerFrameTime {
 public:
  void reset() { last_.reset(); }
  std::uint64_t advance(std::uint32_t frameTime) {
    carried_ = last_ ? carried_ + static_cast<std::uint32_t>(frameTime - *last_) : frameTime;
    last_ = frameTime;
    return carried_;
  }

 private:
  std::optional<std::uint32_t> last_;
  std::uint64_t carried_ = 0;
};

}  // namespace zx4::platform
