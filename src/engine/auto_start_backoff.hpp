#pragma once
// How a track's automatic starts back off after they fail. A start that
// cannot open its files (a full disk, a removed folder) would otherwise be
// tried again at the gate's next opening, which on a loud input comes at
// once: tens of failures a second, each one a line in the log. After a
// failure the track waits 1 s before its next automatic start, then 2, 4,
// ... up to 30 s; a success ends the back-off. The first failure is logged
// with its error; the further ones are counted, and the count is logged
// when it reaches 10, 100, 1000, ... and when a start succeeds again.
//
// While a track waits, the gate that opened stays open without a take
// (nothing re-arms it, so it does not flap); once the wait is over the
// heartbeat retries from where that opening began, as far as the ring
// still holds it.
//
// Control strand only. Time comes from an injectable monotonic clock, so
// tests need not sleep.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "render/render_state.hpp"

namespace zx4 {

class AutoStartBackoff {
 public:
  using Clock = std::function<double()>;  // monotonic seconds

  static constexpr double kFirstDelaySeconds = 1.0;
  static constexpr double kLongestDelaySeconds = 30.0;

  AutoStartBackoff();
  explicit AutoStartBackoff(Clock clock);

  void setClock(Clock clock) { clock_ = std::move(clock); }

  // The track's last automatic start failed and its delay is not over.
  bool waiting(std::uint16_t trackId) const;
  // The track's last automatic start failed and its delay is over.
  bool retryDue(std::uint16_t trackId) const;
  // Where the opening the track's gate is in began (render::kNoRingPosition
  // when unknown); a retry begins there.
  std::uint64_t openingOnset(std::uint16_t trackId) const;

  // An opening seen while the track waits: the retry will begin there.
  void noteOpening(std::uint16_t trackId, std::uint64_t onsetPosition);
  // Logs as the header says and starts the next delay.
  void failed(std::uint16_t trackId, const std::string& error, std::uint64_t onsetPosition);
  void succeeded(std::uint16_t trackId);
  // Every wait ends now (new recording settings may have mended the cause);
  // the counts stay until a success.
  void endWaits();
  // Drops what it knows of tracks that no longer exist.
  void keepOnly(const std::vector<std::uint16_t>& trackIds);

  int failures(std::uint16_t trackId) const;

 private:
  struct Entry {
    int failures = 0;
    double delaySeconds = kFirstDelaySeconds;
    double retryAt = 0.0;
    std::uint64_t onsetPosition = render::kNoRingPosition;
  };

  Clock clock_;
  std::map<std::uint16_t, Entry> entries_;
};

}  // namespace zx4
