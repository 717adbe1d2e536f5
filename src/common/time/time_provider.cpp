#include "common/time/time_provider.hpp"

namespace zx4 {

CorrectedClock& CorrectedClock::shared() {
  static CorrectedClock clock;
  return clock;
}

SystemTime CorrectedClock::correctedNowSync() const {
  const auto now = std::chrono::system_clock::now();
  std::lock_guard lock(mutex_);
  return now + std::chrono::duration_cast<std::chrono::system_clock::duration>(offset_);
}

void CorrectedClock::setOffset(std::chrono::nanoseconds offset) {
  std::lock_guard lock(mutex_);
  offset_ = offset;
}

std::chrono::nanoseconds CorrectedClock::offset() const {
  std::lock_guard lock(mutex_);
  return offset_;
}

}  // namespace zx4
