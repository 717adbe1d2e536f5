#pragma once
// The engine-side owner of one render-core ring (a track's or a bus stream's).
// Share it with std::shared_ptr; letting go of the last hold destroys the
// ring, which stays allocated until no render callback can still be writing
// it (ringbuffer_destroy).

#include <cstdint>
#include <memory>

#include "render/ringbuffer_spmc.hpp"

namespace zx4::render {

class RingBuffer {
 public:
  // Which of the ring's two consumers: a track recorder reads its primary
  // file from the first and its secondary copy from the second.
  enum class ConsumerId : std::uint32_t { first = 0, second = 1 };

  // None when ringbuffer_create refuses (capacity 0, memory short).
  static std::shared_ptr<RingBuffer> make(std::uint64_t capacitySamples);

  ~RingBuffer();
  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;

  RingBufferSPMC* const buffer;   // never null
  const std::uint64_t capacity;   // the ring's power-of-two capacity, in samples

 private:
  explicit RingBuffer(RingBufferSPMC* ring);
};

}  // namespace zx4::render
