#pragma once
// The simulated device's I/O thread: it wakes at absolute deadlines one
// buffer apart and runs one render cycle each time, so callbacks come at the
// device's real cadence without drifting. A late cycle does not move the
// schedule; the next deadline stays where it was. The thread asks for
// real-time (FIFO) scheduling and quietly keeps the default when that is not
// permitted.
//
// Shared with the audio thread: only the stop request, an atomic flag
// (release by the stopper, acquire by the thread).

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace zx4::platform {

class RenderClock {
 public:
  using PeriodNs = std::function<double()>;          // length of the next buffer
  using Cycle = std::function<void()>;
  using ExtraDelayNs = std::function<std::int64_t()>; // injected lateness

  RenderClock() = default;
  ~RenderClock() { stop(); }
  RenderClock(const RenderClock&) = delete;
  RenderClock& operator=(const RenderClock&) = delete;

  void start(PeriodNs period, Cycle cycle, ExtraDelayNs extraDelay);
  // Asks the thread to end and, unless called on the thread itself, waits
  // for it: a cycle in progress finishes first.
  void stop();
  bool onClockThread() const { return thread_.get_id() == std::this_thread::get_id(); }

 private:
  void run();

  PeriodNs period_;
  Cycle cycle_;
  ExtraDelayNs extraDelay_;
  std::atomic<bool> stopRequested_{false};
  std::thread thread_;
};

}  // namespace zx4::platform
