/*
 * Adds a stored offset to the system clock; setOffset replaces the earlier offset instead of
 * adding to it, and -2 s turns 12:00:05 into 12:00:03.
 */
#include "common/time/time_provider.hpp"

namespace zx4 {

SystemTime CorrectedClock::correctedNowSync() const {
  const std::chrono::nanoseconds offset(offsetNanoseconds_.load(std::memory_order_relaxed));
  // The cast fits the offset to the system clock's tick, which may be coarser than a nanosecond.
  return std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(offset);
}

void CorrectedClock::setOffset(std::chrono::nanoseconds offset) {
  offsetNanoseconds_.store(offset.count(), std::memory_order_relaxed);
}

std::chrono::nanoseconds CorrectedClock::offset() const {
  return std::chrono::nanoseconds(offsetNanoseconds_.load(std::memory_order_relaxed));
}

}  // namespace zx4
