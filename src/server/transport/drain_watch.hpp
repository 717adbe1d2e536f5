#pragma once
// Whether one WebSocket client takes what the server sends it, judged by
// what the server itself still holds for it: the age of the oldest message
// waiting in its queue, in the write under way, or unsent in its socket.
// Whether the network acknowledges the bytes says nothing here: a client
// with a large receive buffer has them acknowledged by its own system for
// as long as that buffer lasts, reading or not. A client for which nothing
// has waited longer than a tenth of `stallLimit` (one check's interval)
// keeps up; one whose oldest message has waited longer is behind since that
// message was queued, and stalled once it has waited `stallLimit`. The
// clock is the caller's.

#include <chrono>
#include <optional>

namespace zx4 {

class DrainWatch {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Verdict { keepingUp, behind, stalled };

  explicit DrainWatch(Clock::duration stallLimit) : stallLimit_(stallLimit) {}

  // `oldestWaiting`: when the oldest message the server still holds for the
  // client was queued; none when it holds nothing.
  Verdict check(Clock::time_point now, std::optional<Clock::time_point> oldestWaiting) {
    if (!oldestWaiting || now - *oldestWaiting < stallLimit_ / 10) return Verdict::keepingUp;
    behindSince_ = *oldestWaiting;
    return now - *oldestWaiting >= stallLimit_ ? Verdict::stalled : Verdict::behind;
  }

  // When the oldest message of the last check that found the client behind
  // was queued.
  Clock::time_point behindSince() const { return behindSince_; }

 private:
  Clock::duration stallLimit_;
  Clock::time_point behindSince_{};
};

}  // namespace zx4
