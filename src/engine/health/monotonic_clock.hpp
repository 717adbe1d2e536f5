#pragma once
// The clock health and diagnostics time themselves with: the system's
// monotonic uptime, never the wall or corrected clock, so a clock step
// cannot empty a window or fake a stall.

#include <chrono>
#include <cstdint>

namespace zx4::MonotonicClock {

inline std::uint64_t nanoseconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

inline std::uint64_t milliseconds() { return nanoseconds() / 1'000'000; }

inline double seconds() { return static_cast<double>(nanoseconds()) / 1e9; }

}  // namespace zx4::MonotonicClock
