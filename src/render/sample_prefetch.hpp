#pragma once
// Software prefetch of samples the audio thread is about to read or store.
// Buffers spread over many pages (a JACK server's port buffers, the tracks'
// rings) otherwise miss the cache one after another, each miss waited for
// in turn; asked for a little ahead, their misses overlap with the work on
// the buffers before them. A hint only: it never faults and changes nothing
// the code computes. Audio thread; no system call.

#include <cstdint>

#include "render/render_limits.hpp"

namespace zx4::render {

inline constexpr std::uint64_t kFloatsPerLine = kCacheLineSize / sizeof(float);

// Every line of `count` samples from `samples`, to be read.
inline void prefetchForReading(const float* samples, std::uint64_t count) {
  if (samples == nullptr) return;
  for (std::uint64_t i = 0; i < count; i += kFloatsPerLine) __builtin_prefetch(samples + i, 0, 3);
}

}  // namespace zx4::render
