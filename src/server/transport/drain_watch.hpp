#pragma once
// Whether one WebSocket client takes what the server sends it. Checked at
// intervals with what its socket reports: the bytes the client has taken
// (acknowledged) so far, and whether anything still waits for it (in the
// socket or in the session's queue). A client with nothing waiting, or that
// took bytes since the previous check, keeps up; one that took nothing
// while bytes waited is behind since the last check that found it moving,
// and stalled once that is `stallLimit` ago. The clock is the caller's.

#include <chrono>
#include <cstdint>

namespace zx4 {

class DrainWatch {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Verdict { keepingUp, behind, stalled };

  DrainWatch(Clock::duration stallLimit, Clock::time_point now, std::uint64_t taken)
      : stallLimit_(stallLimit), movedAt_(now), taken_(taken) {}

  Verdict check(Clock::time_point now, std::uint64_t taken, bool waiting) {
    if (!waiting || taken != taken_) {
      taken_ = taken;
      movedAt_ = now;
      return Verdict::keepingUp;
    }
    return now - movedAt_ >= stallLimit_ ? Verdict::stalled : Verdict::behind;
  }

  // The last check that found the client keeping up.
  Clock::time_point movedAt() const { return movedAt_; }

 private:
  Clock::duration stallLimit_;
  Clock::time_point movedAt_;
  std::uint64_t taken_;
};

}  // namespace zx4
