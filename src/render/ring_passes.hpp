#pragma once
// Where every track ring stood at the end of one buffer. The audio thread
// writes all the track rings of a callback in one pass and marks the pass
// with a sequence that is odd while it runs; a reader on another thread
// reads the rings' write positions between two marks and retries when a
// pass ran meanwhile, so the positions it keeps all end the same buffer.
// The audio thread never waits for a reader: it only stores the sequence
// (relaxed, then a release fence before the first ring write, and a release
// store after the last), and readers retry (a pass lasts microseconds).

#include <atomic>
#include <cstdint>

#include "render/render_state.hpp"

namespace zx4::render {

// Audio thread: around the ring writes of one callback.
inline void RingPass_begin(RenderState* state) {
  const std::uint64_t sequence = state->ringPassSequence.load(std::memory_order_relaxed);
  state->ringPassSequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
}

inline void RingPass_end(RenderState* state) {
  const std::uint64_t sequence = state->ringPassSequence.load(std::memory_order_relaxed);
  state->ringPassSequence.store(sequence + 1, std::memory_order_release);
}

// Any thread: runs `read` (which loads ring write positions with acquire)
// until no pass began or ran while it did; false when the audio thread was
// always in a pass within `tries`, the last read then standing as it is.
template <typename Read>
bool RingPass_readBetween(const RenderState* state, Read read, int tries = 100'000) {
  for (int attempt = 0; attempt < tries; ++attempt) {
    const std::uint64_t before = state->ringPassSequence.load(std::memory_order_acquire);
    if (before % 2 != 0) continue;
    read();
    std::atomic_thread_fence(std::memory_order_acquire);
    if (state->ringPassSequence.load(std::memory_order_relaxed) == before) return true;
  }
  read();
  return false;
}

}  // namespace zx4::render
