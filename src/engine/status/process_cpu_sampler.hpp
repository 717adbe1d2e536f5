#pragma once
// The CPU the whole process uses, in percent of one core, measured over at
// least two seconds. The heartbeat updates it every beat; between two
// measurements it keeps the last value.

#include <functional>
#include <optional>

namespace zx4 {

class ProcessCPUSampler {
 public:
  struct Sample {
    double cpuSeconds = 0;
    double wallSeconds = 0;
  };
  using SecondsProvider = std::function<double()>;

  static constexpr double kDefaultIntervalSeconds = 2.0;

  // Does not sample; `takeSample()` or the first `update()` does.
  ProcessCPUSampler(double sampleIntervalSeconds, SecondsProvider cpuSecondsProvider,
                    SecondsProvider now);

  // The engine's sampler: the process's user plus system time, the monotonic
  // clock, and a first sample taken at once.
  static ProcessCPUSampler forProcess();
  // User plus system CPU seconds of this process; 0 when they cannot be read.
  static double processCpuSeconds();

  // Renews the percentage when at least the interval has passed since the
  // last sample, and returns the current percentage.
  std::optional<double> update();
  // Forgets the last sample and the percentage, so the next start measures
  // afresh.
  void clear();
  void takeSample();

  std::optional<double> currentPercent() const { return currentPercent_; }
  const std::optional<Sample>& lastSample() const { return lastSample_; }

 private:
  double sampleIntervalSeconds_;
  SecondsProvider cpuSecondsProvider_;
  SecondsProvider now_;
  std::optional<Sample> lastSample_;
  std::optional<double> currentPercent_;
};

}  // namespace zx4
