/*
 * Ties a ring's lifetime to a shared owner, whose destructor passes it to ringbuffer_destroy.
 */
#include "render/ring_buffer.hpp"

namespace zx4::render {

std::shared_ptr<RingBuffer> RingBuffer::make(std::uint64_t capacitySamples) {
  RingBufferSPMC* ring = ringbuffer_create(capacitySamples);
  if (ring == nullptr) return nullptr;
  return std::shared_ptr<RingBuffer>(new RingBuffer(ring));
}

// Takes the rounded capacity: 1000 requested gives 1024.
RingBuffer::RingBuffer(RingBufferSPMC* ring) : buffer(ring), capacity(ring->capacity) {}

RingBuffer::~RingBuffer() { ringbuffer_destroy(buffer); }

}  // namespace zx4::render
