/*
 * Measures process CPU use as the growth of CPU time over the growth of wall time between two
 * samples. update is called repeatedly and returns the last percentage until the interval has
 * passed, then computes a new one and makes the current reading the next baseline. A percentage
 * therefore needs an earlier sample, and until there is one the result is empty.
 */
#include "engine/status/process_cpu_sampler.hpp"

#include <sys/resource.h>

#include <cmath>
#include <utility>

#include "engine/health/monotonic_clock.hpp"

namespace zx4 {

ProcessCPUSampler::ProcessCPUSampler(double sampleIntervalSeconds,
                                     SecondsProvider cpuSecondsProvider, SecondsProvider now)
    : sampleIntervalSeconds_(sampleIntervalSeconds),
      cpuSecondsProvider_(std::move(cpuSecondsProvider)),
      now_(std::move(now)) {}

// Wall time is taken from the monotonic clock: a step of the system clock
// would otherwise turn into a bogus percentage.
ProcessCPUSampler ProcessCPUSampler::forProcess() {
  ProcessCPUSampler sampler(kDefaultIntervalSeconds, &processCpuSeconds, &MonotonicClock::seconds);
  // Sets the baseline now, so the first update after the interval already yields a percentage.
  sampler.takeSample();
  return sampler;
}

double ProcessCPUSampler::processCpuSeconds() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::optional<double> ProcessCPUSampler::update() {
  const double t = now_();
  // Without a baseline, or when the clock has not advanced, there is nothing to divide by. A new
  // baseline is taken and the previous percentage, possibly empty, is returned.
  if (!lastSample_ || !(t - lastSample_->wallSeconds > 0)) {
    takeSample();
    return currentPercent_;
  }
  const double elapsed = t - lastSample_->wallSeconds;
  if (elapsed < sampleIntervalSeconds_) return currentPercent_;

  const double cpu = cpuSecondsProvider_();
  // Percent of one core: 0.5 s of CPU in 2 s is 25, and 4 s in 2 s is 200, so several busy threads
  // go above 100.
  double percent = (cpu - lastSample_->cpuSeconds) / elapsed * 100;
  if (!(percent >= 0)) percent = 0;  // negative or not a number
  lastSample_ = Sample{cpu, t};
  currentPercent_ = percent;
  return currentPercent_;
}

void ProcessCPUSampler::clear() {
  lastSample_.reset();
  currentPercent_.reset();
}

void ProcessCPUSampler::takeSample() {
  const double cpu = cpuSecondsProvider_();
  lastSample_ = Sample{cpu, now_()};
}

}  // namespace zx4
