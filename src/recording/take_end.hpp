#pragma once
// Where a take ends in its track's ring, once somebody knows: just past the
// buffer in which its gate closed, or where a stop of all found the rings.
// The end may be learnt before the take's files are open or long before its
// stop runs; whoever learns it (the control strand) and the take's writer
// thread and stop share this one record, so the end reaches that take and
// no other, and the take holds no sample at or past it however late its
// stop comes. The earliest end given wins: a stop of all asked after a gate
// closed does not lengthen that gate's take.
//
// A gate take's end is learnt a little after the gate closed (at the
// heartbeat's next poll), and the ring goes on meanwhile into what may be
// the next take's passage. So the writer thread of a gate take reads only
// as far as the take is known to run: the poll raises that bound to where
// the ring stood when it found the gate not closed since. The stop's drain
// is not held to it: a stop by hand ends where it finds the ring, as manual
// stops do.

#include <atomic>
#include <cstdint>

namespace zx4 {

class TakeEnd {
 public:
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};  // not known yet; no bound

  enum class Reading {
    free,              // everything up to the end (a manual take)
    behindTheGate,     // only as far as the take is known to run (a gate take)
  };

  explicit TakeEnd(Reading reading = Reading::free) : knownThrough_(reading == Reading::free ? kNone : 0) {}

  // Any thread: the take ends before `position`.
  void endAt(std::uint64_t position) {
    std::uint64_t current = end_.load(std::memory_order_relaxed);
    while (position < current &&
           !end_.compare_exchange_weak(current, position, std::memory_order_release, std::memory_order_relaxed)) {
    }
  }

  // The control strand: the take holds every sample before `position`.
  void runsTo(std::uint64_t position) {
    if (position > knownThrough_.load(std::memory_order_relaxed)) {
      knownThrough_.store(position, std::memory_order_release);
    }
  }

  // The end; kNone while it is not known.
  std::uint64_t position() const { return end_.load(std::memory_order_acquire); }

  // What the writer thread may read before: the end once known, else as far
  // as the take is known to run (kNone: no bound).
  std::uint64_t readableBefore() const {
    const std::uint64_t end = position();
    return end != kNone ? end : knownThrough_.load(std::memory_order_acquire);
  }

 private:
  std::atomic<std::uint64_t> end_{kNone};
  std::atomic<std::uint64_t> knownThrough_;
};

}  // namespace zx4
