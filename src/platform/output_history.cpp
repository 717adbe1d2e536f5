/*
 * Keeps the newest samples of one channel in a ring indexed by a running frame total modulo the
 * capacity. A write stores its samples first and publishes the new total last; a read takes the
 * total first and copies the frames just before it.
 */
#include "platform/output_history.hpp"

#include <algorithm>

namespace zx4::platform {

// A capacity of 0 becomes 1, since slots are computed modulo it.
OutputHistory::OutputHistory(std::uint32_t capacityFrames)
    : capacity_(std::max<std::uint32_t>(capacityFrames, 1)),
      samples_(new std::atomic<float>[capacity_]) {
  for (std::uint32_t i = 0; i < capacity_; ++i) samples_[i].store(0.0f, std::memory_order_relaxed);
}

void OutputHistory::append(const float* samples, std::uint32_t frames) {
  const std::uint64_t start = written_.load(std::memory_order_relaxed);
  for (std::uint32_t i = 0; i < frames; ++i) {
    samples_[(start + i) % capacity_].store(samples[i], std::memory_order_relaxed);
  }
  written_.store(start + frames, std::memory_order_release);
}

void OutputHistory::appendSilence(std::uint32_t frames) {
  const std::uint64_t start = written_.load(std::memory_order_relaxed);
  for (std::uint32_t i = 0; i < frames; ++i) {
    samples_[(start + i) % capacity_].store(0.0f, std::memory_order_relaxed);
  }
  written_.store(start + frames, std::memory_order_release);
}

std::vector<float> OutputHistory::recent(std::uint32_t frames) const {
  const std::uint64_t end = written_.load(std::memory_order_acquire);
  // With capacity 4 and 6 frames written, a request for 10 returns 4, from slots 2, 3, 0, 1.
  const std::uint64_t available = std::min<std::uint64_t>(end, capacity_);
  const std::uint64_t count = std::min<std::uint64_t>(frames, available);
  std::vector<float> out(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    out[i] = samples_[(end - count + i) % capacity_].load(std::memory_order_relaxed);
  }
  return out;
}

}  // namespace zx4::platform
