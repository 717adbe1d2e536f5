/*
 * Keeps running figures on pass durations and sums up each full block. record() updates the two
 * atomics and fills block_ slot by slot; the pass that fills the last slot also pays for
 * summarize(), which ranks a scratch copy.
 */
#include "monitoring/pass_time_stats.hpp"

#include <algorithm>
#include <limits>

namespace zx4 {

std::optional<PassTimeStats::Block> PassTimeStats::record(std::chrono::nanoseconds duration) {
  const auto nanos = static_cast<std::uint64_t>(std::max<std::int64_t>(duration.count(), 0));
  const std::uint64_t micros = nanos / 1000;
  last_.store(micros, std::memory_order_relaxed);
  // Load and store are two steps, so the peak is right only while one thread at a time records.
  if (micros > peak_.load(std::memory_order_relaxed)) peak_.store(micros, std::memory_order_relaxed);
  block_[count_++] = static_cast<std::uint32_t>(std::min<std::uint64_t>(nanos, std::numeric_limits<std::uint32_t>::max()));
  if (count_ < kBlockPasses) return std::nullopt;
  count_ = 0;
  return summarize();
}

// Order statistics of the block on a copy, so recording stays a store.
PassTimeStats::Block PassTimeStats::summarize() {
  sorted_ = block_;
  const auto at = [this](std::size_t rank) {
    // Each call only reorders the copy, so the next rank can be taken from it without copying
    // again.
    std::nth_element(sorted_.begin(), sorted_.begin() + static_cast<std::ptrdiff_t>(rank), sorted_.end());
    return static_cast<std::uint64_t>(sorted_[rank]) / 1000;
  };
  Block block;
  block.p50Micros = at(kBlockPasses / 2);
  block.p99Micros = at(kBlockPasses * 99 / 100);
  block.maxMicros = at(kBlockPasses - 1);
  return block;
}

}  // namespace zx4
