#pragma once
// When the distribution sends. A pass that sends costs every listener a
// socket write and a wake-up, whatever it carries, so the distribution sends
// two chunks at a time: it looks at the rings just after the second chunk
// of a pair has become complete and sends then. The render callback
// completes chunks at a steady pace, so once a look has found a pair just
// after it became complete, the next pair is due two chunk periods later;
// the look is set a little earlier than that each time (kLead), finds one
// chunk, and looks again every kPoll until the second is there. A chunk
// therefore waits about one chunk period (the first of a pair) or less
// than kPoll (the second) before it is sent.
//
// The chunk period follows the rate at which a ring is written, measured
// over a few seconds, so any sample rate and buffer size keeps its pairs. A
// lone chunk is sent once it has waited a whole period (the audio is not
// flowing at full pace); with nothing waiting for a while the looks slow
// down to one per chunk period. Pure arithmetic on the times it is given,
// so tests step it on a clock of their own.

#include <chrono>
#include <cstdint>
#include <optional>

namespace zx4 {

class PassPacing {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::uint64_t kChunksPerSend = 2;
  static constexpr std::chrono::microseconds kPoll{1000};
  static constexpr std::chrono::microseconds kLead{500};
  static constexpr std::chrono::seconds kRateWindow{2};

  // What one look at the rings found.
  struct Look {
    Clock::time_point now;
    std::uint64_t chunksWaiting = 0;  // the most whole chunks any listened stream holds
    const void* ring = nullptr;       // a listened stream's ring, to measure the pace on
    std::uint64_t ringWritten = 0;    // samples written to it so far
  };

  PassPacing(std::uint32_t chunkSamples, double samplesPerSecond);

  // Whether this look sends; sets the next look.
  bool decide(const Look& look);
  Clock::time_point nextLook() const { return next_; }
  Clock::duration chunkPeriod() const;

 private:
  void measureRate(const Look& look);
  void scheduleAfterSend(const Look& look);

  std::uint32_t chunkSamples_;
  double samplesPerSecond_;
  const void* rateRing_ = nullptr;
  std::uint64_t rateMarkWritten_ = 0;
  Clock::time_point rateMarkTime_{};
  Clock::time_point next_{};  // the time the current look was set for; epoch before the first
  std::optional<Clock::time_point> waitingSince_;  // the first look that found a chunk waiting
  Clock::time_point lastSend_{};
};

}  // namespace zx4
