#pragma once
// Where a take ends in its track's ring, once somebody knows: the buffer in
// which its gate closed, or where a stop of all found the rings. The end
// may be learnt before the take's files are open or long before its stop
// runs; whoever learns it (the control strand) and the take's writer thread
// and stop share this one record, so the end reaches that take and no
// other, and the take reads no sample at or past it however late its stop
// comes. The earliest end given wins: a stop of all asked after a gate
// closed does not lengthen that gate's take.

#include <atomic>
#include <cstdint>

namespace zx4 {

class TakeEnd {
 public:
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};  // not known yet

  // Any thread.
  void endAt(std::uint64_t position) {
    std::uint64_t current = position_.load(std::memory_order_relaxed);
    while (position < current &&
           !position_.compare_exchange_weak(current, position, std::memory_order_release, std::memory_order_relaxed)) {
    }
  }

  std::uint64_t position() const { return position_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::uint64_t> position_{kNone};
};

}  // namespace zx4
