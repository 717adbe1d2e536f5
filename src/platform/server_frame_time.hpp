#pragma once
// A JACK server's frame time is 32 bits and wraps after a day at 48 kHz;
// the render core reads a jump back as a gap in the sample time. This
// carries it on in 64 bits: the first cycle starts at the server's frame
// time, each later one adds the frames the server counted since. A frame
// time that stands still from one cycle to the next is no clock at all
// (PipeWire's libjack gives its driver's position, which a driver may never
// move): the cycle then follows on from the last one's frames.

#include <cstdint>
#include <optional>

namespace zx4::platform {

class ServerFrameTime {
 public:
  void reset() { last_.reset(); }
  // The sample time of a cycle of `frames` frames that the server began at
  // `frameTime`.
  std::uint64_t advance(std::uint32_t frameTime, std::uint32_t frames) {
    if (!last_) {
      carried_ = frameTime;
    } else if (frameTime == *last_) {
      carried_ += lastFrames_;
    } else {
      carried_ += static_cast<std::uint32_t>(frameTime - *last_);
    }
    last_ = frameTime;
    lastFrames_ = frames;
    return carried_;
  }

 private:
  std::optional<std::uint32_t> last_;
  std::uint32_t lastFrames_ = 0;
  std::uint64_t carried_ = 0;
};

}  // namespace zx4::platform
