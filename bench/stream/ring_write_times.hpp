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
// The pace restarts after a stall of the machine: a render thread more than
// ten buffers behind starts a fresh schedule (platform/render_clock.cpp), so
// every later frame is written more than ten periods later than the old
// pace says. Dated by the old t0, each of them would carry the stall as
// latency to the end of the window. So the frames are split where the pace
// restarted, and each part has a t0 of its own. A restart shows as a rise
// of the earliest (timestamp - k * period) over the next kHorizonMicros of
// frames by more than kRestartPeriods: a frame the distribution held back
// (a stalled io thread) does not raise it, since frames after it that were
// sent on time are in reach.
//
// The period is the one the stamps' wall clock saw (window_clocks.hpp): the
// callback keeps the steady clock's pace, and against a wall clock that gains
// 0.5 % a nominal period would add half a percent of the window's length to
// each later frame's latency.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <set>
#include <vector>

class RingWriteTimes {
 public:
  static constexpr double kHorizonMicros = 2e6;
  static constexpr double kRestartPeriods = 5;

  // `keys`: the bus's frames in order; `stampOf` gives a key's timestamp.
  template <class StampOf>
  RingWriteTimes(const std::set<std::uint64_t>& keys, double periodMicros, StampOf stampOf)
      : keys_(keys.begin(), keys.end()), periodMicros_(periodMicros), firstWrites_(keys_.size()) {
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      firstWrites_[k] = static_cast<double>(stampOf(keys_[k])) - static_cast<double>(k) * periodMicros_;
    }
    datePartsApart();
  }

  // Microseconds from the ring write of the frame `key` (one of the bus's)
  // to `received`.
  std::uint64_t latencyOf(std::uint64_t key, std::uint64_t received) const {
    const auto at = std::lower_bound(keys_.begin(), keys_.end(), key);
    const auto k = static_cast<std::size_t>(at - keys_.begin());
    const double written = firstWrites_[k] + static_cast<double>(k) * periodMicros_;
    const double latency = static_cast<double>(received) - written;
    return latency > 0 ? static_cast<std::uint64_t>(latency) : 0;
  }

  // The times the pace restarted in the window.
  int restarts() const { return restarts_; }

 private:
  // On entry firstWrites_[k] is frame k's own (timestamp - k * period); on
  // return, the earliest of these over the part of the window it lies in.
  void datePartsApart() {
    const std::vector<double> ahead = earliestAhead(firstWrites_, horizonFrames());
    std::size_t partStart = 0;
    for (std::size_t k = 1; k <= ahead.size(); ++k) {
      if (k < ahead.size() && ahead[k] - ahead[k - 1] <= kRestartPeriods * periodMicros_) continue;
      const double t0 = *std::min_element(firstWrites_.begin() + partStart, firstWrites_.begin() + k);
      std::fill(firstWrites_.begin() + partStart, firstWrites_.begin() + k, t0);
      partStart = k;
      restarts_ += k < ahead.size() ? 1 : 0;
    }
  }

  std::size_t horizonFrames() const { return static_cast<std::size_t>(std::ceil(kHorizonMicros / periodMicros_)); }

  // The minimum of values[k .. k + horizon] for every k: walked from the
  // end, over a queue of the indices in reach whose value is smaller than
  // that of every later index in it.
  static std::vector<double> earliestAhead(const std::vector<double>& values, std::size_t horizon) {
    std::vector<double> earliest(values.size());
    std::deque<std::size_t> smallest;
    for (std::size_t k = values.size(); k-- > 0;) {
      while (!smallest.empty() && values[smallest.back()] >= values[k]) smallest.pop_back();
      smallest.push_back(k);
      while (smallest.front() > k + horizon) smallest.pop_front();
      earliest[k] = values[smallest.front()];
    }
    return earliest;
  }

  std::vector<std::uint64_t> keys_;  // ascending
  double periodMicros_;
  std::vector<double> firstWrites_;  // t0 of frame k's part of the window
  int restarts_ = 0;
};
