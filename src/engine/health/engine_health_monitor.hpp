#pragma once
// Turns one reading of the running engine per heartbeat into a verdict, and
// decides which level changes deserve a log line: entering red and coming
// back to green. Used only on the control strand; times are seconds of the
// monotonic clock, passed in by the caller.

#include <cstdint>
#include <optional>

#include "engine/health/engine_stop_reason.hpp"
#include "engine/health/health_reading.hpp"
#include "engine/health/health_verdict.hpp"

namespace zx4 {

class EngineHealthMonitor {
 public:
  using Reading = HealthReading;
  enum class Transition { toRed, toGreen };

  // Seconds the engine may run without a callback before the rate is red.
  static constexpr double kWarmupSeconds = 2.0;

  const HealthVerdict& verdict() const { return verdict_; }

  // Back to the stopped verdict with no history.
  void reset();
  // Evaluates `reading` at `now` and returns the transition to announce.
  std::optional<Transition> update(const Reading& reading, double now);
  // Puts the stopped verdict (or the device-loss verdict) in place.
  std::optional<Transition> stop(EngineStopReason reason);

 private:
  HealthSignal callbackRate(double expectedHz, std::uint64_t count, double now);
  double smoothDspLoad(double load, double now);
  std::optional<Transition> announce(HealthLevel level);

  HealthVerdict verdict_;
  std::optional<HealthLevel> lastLevel_;
  std::optional<double> dspEMA_;
  std::optional<double> lastEMATime_;
  std::optional<double> rateAnchorTime_;
  std::uint64_t rateAnchorCount_ = 0;
  std::optional<double> measuredCallbackHz_;
  std::optional<double> warmupStart_;
};

}  // namespace zx4
