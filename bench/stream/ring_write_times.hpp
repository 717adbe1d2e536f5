#pragma once
// When each frame of a bus could first have been sent: the ring write of
// its last sample. The render callback completes a bus's chunks at a steady
// pace, one chunk period apart, so frame k of the bus (its frames in
// timestamp order) was complete at t0 + k * period. A frame's timestamp is
// taken when it is encoded, never before its ring write, so t0 is the
// earliest (timestamp - k * period) over the bus's frames: that of the
// frame encoded soonest after it was complete. Dated this way a ring write
// is never earlier than the real one, so the latencies are lower bounds, by
// the shortest wait any frame of the bus had (a wake-up, well under a
// millisecond over thousands of frames). A ring overrun skips frames and
// breaks the count; the overrun column shows when that happened.
//
// The period is the one the stamps' wall clock saw (window_clocks.hpp): the
// callback keeps the steady clock's pace, and against a wall clock that gains
// 0.5 % a nominal period would add half a percent of the window's length to
// each later frame's latency.

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

class RingWriteTimes {
 public:
  // `keys`: the bus's frames in order; `stampOf` gives a key's timestamp.
  template <class StampOf>
  RingWriteTimes(const std::set<std::uint64_t>& keys, double periodMicros, StampOf stampOf)
      : keys_(keys.begin(), keys.end()), periodMicros_(periodMicros) {
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      const double start = static_cast<double>(stampOf(keys_[k])) - static_cast<double>(k) * periodMicros_;
      if (k == 0 || start < firstWriteMicros_) firstWriteMicros_ = start;
    }
  }

  // Microseconds from the ring write of the frame `key` (one of the bus's)
  // to `received`.
  std::uint64_t latencyOf(std::uint64_t key, std::uint64_t received) const {
    const auto at = std::lower_bound(keys_.begin(), keys_.end(), key);
    const double k = static_cast<double>(at - keys_.begin());
    const double written = firstWriteMicros_ + k * periodMicros_;
    const double latency = static_cast<double>(received) - written;
    return latency > 0 ? static_cast<std::uint64_t>(latency) : 0;
  }

 private:
  std::vector<std::uint64_t> keys_;  // ascending
  double periodMicros_;
  double firstWriteMicros_ = 0;
};
