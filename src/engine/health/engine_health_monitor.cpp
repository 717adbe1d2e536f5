/*
 * An update derives seven signals from the reading, takes the worst as the verdict's level and
 * cause, and passes that level to announce, which compares it with the last one. The callback rate
 * and the DSP load depend on earlier updates through the rate anchor and the moving average; the
 * other signals depend on the current reading alone. Stopping clears this history, and a stop on
 * device loss then puts a red verdict in place.
 */
#include "engine/health/engine_health_monitor.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "engine/health/health_signal_rules.hpp"

namespace zx4 {
namespace {

// Text beyond 95 characters is cut off. A format with one placeholder ignores the second argument.
std::string formatted(const char* format, double first, double second = 0) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, format, first, second);
  return buffer;
}

struct NamedSignal {
  const HealthSignal* signal;
  const char* reason;
};

// The first signal with the highest level; ties go to the earlier signal.
NamedSignal worstSignal(const HealthSignals& signals) {
  // The entries point into `signals`, so the result is valid only as long as that object stays in
  // place.
  const std::array<NamedSignal, 7> ordered{{
      {&signals.device, "device lost"},
      {&signals.subDevices, "sub-device lost"},
      {&signals.sampleRate, "sample rate mismatch"},
      {&signals.renderErrors, "render errors"},
      {&signals.callbackRate, "callback rate"},
      {&signals.dropouts, "xruns/gaps"},
      {&signals.dspLoad, "DSP load"},
  }};
  NamedSignal worst = ordered.front();
  for (const NamedSignal& candidate : ordered) {
    if (candidate.signal->level > worst.signal->level) worst = candidate;
  }
  return worst;
}

}  // namespace

// Assigning a fresh object also clears the warm-up start, rate anchor and moving average, so a new
// run does not measure against the old one.
void EngineHealthMonitor::reset() { *this = EngineHealthMonitor(); }

std::optional<EngineHealthMonitor::Transition> EngineHealthMonitor::update(const Reading& reading,
                                                                           double now) {
  // Warm-up counts from the first update after a reset, not from construction.
  if (!warmupStart_) warmupStart_ = now;

  HealthSignals signals;
  signals.device = HealthSignalRules::device();
  signals.subDevices =
      HealthSignalRules::subDevices(reading.expectedSubDevices, reading.activeSubDevices);
  signals.sampleRate =
      HealthSignalRules::sampleRate(reading.deviceSampleRate, reading.engineSampleRate);
  signals.renderErrors = HealthSignalRules::renderErrors(reading.renderErrors5s);
  signals.callbackRate = callbackRate(reading.expectedCallbackHz, reading.callbackCount, now);
  // For a server device the xrun count is left out and the callbacks that overran their period are
  // judged in its place.
  signals.dropouts = reading.serverDevice ? HealthSignalRules::ownDropouts(reading.budgetOverruns5s, reading.gaps5s)
                                          : HealthSignalRules::dropouts(reading.xruns5s, reading.gaps5s);
  signals.dspLoad = HealthSignalRules::dspLoad(smoothDspLoad(reading.dspLoadPercent, now));

  // `worst` points into the local signals, so its level and detail must be copied before the
  // signals are moved into the verdict below. The indicators do not affect the level.
  const NamedSignal worst = worstSignal(signals);
  HealthVerdict verdict;
  verdict.level = worst.signal->level;
  verdict.reason = verdict.level == HealthLevel::green ? "nominal" : worst.reason;
  verdict.detail = worst.signal->detail;
  verdict.indicators.processCpu = HealthSignalRules::processCpu(reading.processCpuPercent);
  verdict.indicators.buffer =
      HealthSignalRules::buffer(reading.requestedBufferFrames, reading.deliveredBufferFrames);
  verdict.signals = std::move(signals);
  verdict_ = std::move(verdict);
  return announce(verdict_.level);
}

std::optional<EngineHealthMonitor::Transition> EngineHealthMonitor::stop(EngineStopReason reason) {
  // Saved because reset clears it. If red was already announced, putting it back keeps the device
  // loss from being announced as a second change to red.
  const std::optional<HealthLevel> announced = lastLevel_;
  reset();
  if (reason == EngineStopReason::requested) return std::nullopt;

  verdict_.level = HealthLevel::red;
  verdict_.reason = "device lost";
  verdict_.detail = "stopped on device loss";
  verdict_.signals.device = {HealthLevel::red, "stopped on device loss"};
  lastLevel_ = announced;
  return announce(HealthLevel::red);
}

HealthSignal EngineHealthMonitor::callbackRate(double expectedHz, std::uint64_t count, double now) {
  // Written as a negation so that NaN, as well as zero or a negative rate, counts as nothing to
  // compare with.
  if (!(expectedHz > 0)) return {HealthLevel::green, "--"};
  if (!rateAnchorTime_) {
    if (count == 0) {
      const double elapsed = warmupStart_ ? now - *warmupStart_ : 0;
      if (elapsed < kWarmupSeconds) {
        return {HealthLevel::green, formatted("starting (%.1f/%.1f s)", elapsed, kWarmupSeconds)};
      }
      return {HealthLevel::red, formatted("no callback in %.1f s", elapsed)};
    }
    // The first nonzero count only sets the anchor; a rate exists once a full second has passed.
    // Until then the signal is green.
    rateAnchorTime_ = now;
    rateAnchorCount_ = count;
  } else if (now - *rateAnchorTime_ >= 1) {
    // A counter that went backwards (the render state was refilled) measures
    // 0 Hz for this window and re-anchors.
    const std::uint64_t counted = count >= rateAnchorCount_ ? count - rateAnchorCount_ : 0;
    // Divides by the real elapsed time, as beats rarely land on exactly one second: 47 callbacks
    // in 1.25 s give 37.6 Hz. The figure stands until the next window closes.
    measuredCallbackHz_ = static_cast<double>(counted) / (now - *rateAnchorTime_);
    rateAnchorTime_ = now;
    rateAnchorCount_ = count;
  }
  if (!measuredCallbackHz_) return {HealthLevel::green, "measuring"};

  const double measured = *measuredCallbackHz_;
  const double off = std::fabs(measured - expectedHz) / expectedHz * 100;
  // With 100 Hz expected, 96 Hz is 4% off and green, 94 Hz is 6% off and red. Exactly 5% is still
  // green.
  return {off > 5 ? HealthLevel::red : HealthLevel::green,
          formatted("%.1f Hz (%.0f%% off)", measured, off)};
}

// An exponential moving average with a time constant of one second, so the
// level reflects sustained load rather than a single slow callback.
double EngineHealthMonitor::smoothDspLoad(double load, double now) {
  // The first reading, or one whose clock has not advanced, is taken unsmoothed. Otherwise the
  // weight grows with the elapsed time: from 20 with a load of 80, one second later gives 20 + 60
  // * 0.632, about 57.9.
  double ema = load;
  if (dspEMA_ && lastEMATime_ && now > *lastEMATime_) {
    ema = *dspEMA_ + (load - *dspEMA_) * (1 - std::exp(-(now - *lastEMATime_)));
  }
  dspEMA_ = ema;
  lastEMATime_ = now;
  return ema;
}

// A first green after a reset is silent, while a first red is announced. A level that is neither
// is remembered without a transition, and a later green then counts as a return.
std::optional<EngineHealthMonitor::Transition> EngineHealthMonitor::announce(HealthLevel level) {
  std::optional<Transition> transition;
  if (level == HealthLevel::red && lastLevel_ != HealthLevel::red) {
    transition = Transition::toRed;
  } else if (level == HealthLevel::green && lastLevel_ && *lastLevel_ != HealthLevel::green) {
    transition = Transition::toGreen;
  }
  lastLevel_ = level;
  return transition;
}

}  // namespace zx4
