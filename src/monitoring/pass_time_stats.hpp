#pragma once
// How long the distribution's passes take. Every pass adds its duration;
// after each block of kBlockPasses the block's median, 99th percentile and
// longest are summed up once, logged, and a new block starts. The last and
// the longest pass so far are also kept in atomics, so any thread may read
// them while the passes run. Recording allocates nothing.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace zx4 {

class PassTimeStats {
 public:
  static constexpr std::size_t kBlockPasses = 1000;

  struct Block {
    std::uint64_t p50Micros = 0;
    std::uint64_t p99Micros = 0;
    std::uint64_t maxMicros = 0;
  };

  // On the distribution's executor. Answers the block's summary when this
  // pass completed one.
  std::optional<Block> record(std::chrono::nanoseconds duration);

  // Any thread.
  std::uint64_t lastMicros() const { return last_.load(std::memory_order_relaxed); }
  std::uint64_t peakMicros() const { return peak_.load(std::memory_order_relaxed); }

 private:
  Block summarize();

  std::array<std::uint32_t, kBlockPasses> block_{};  // nanoseconds, saturated
  std::array<std::uint32_t, kBlockPasses> sorted_{};
  std::size_t count_ = 0;
  std::atomic<std::uint64_t> last_{0};
  std::atomic<std::uint64_t> peak_{0};
};

}  // namespace zx4
