#pragma once
// Turns the render core's cumulative error counters and its per-beat jitter
// maximum into figures over sliding windows. The heartbeat pushes one sample
// per beat; the figures are recomputed at push time so that a snapshot is a
// copy. Used only on the control strand.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>

#include "engine/health/diagnostics_snapshot.hpp"

namespace zx4 {

class DiagnosticsWindow {
 public:
  struct Sample {
    std::uint64_t timestamp = 0;  // ms of monotonic uptime
    double jitterMs = 0;
    std::uint32_t gapsDelta = 0;
    std::uint32_t xrunsDelta = 0;
    std::uint32_t renderErrorsDelta = 0;
    std::uint32_t budgetOverrunsDelta = 0;
  };

  static constexpr std::array<std::uint64_t, 3> kWindowsMs{5000, 60000, 300000};
  static constexpr std::size_t kMaxSamples = 9000;  // five minutes at 30 beats a second

  using MillisecondClock = std::function<std::uint64_t()>;

  DiagnosticsWindow();  // monotonic uptime
  explicit DiagnosticsWindow(MillisecondClock clock);

  void push(double jitterMs, std::uint32_t gapCount, std::uint32_t xrunCount,
            std::uint32_t renderErrorCount, std::uint32_t budgetOverrunCount = 0);
  DiagnosticsSnapshot snapshot() const { return figures_; }
  // Callbacks longer than their period, for the health judgement.
  const WindowedCount& budgetOverruns() const { return budgetOverruns_; }
  void reset();

  std::size_t sampleCount() const { return samples_.size(); }

 private:
  struct Counters {
    std::uint32_t gaps = 0;
    std::uint32_t xruns = 0;
    std::uint32_t renderErrors = 0;
    std::uint32_t budgetOverruns = 0;
  };

  void prune(std::uint64_t now);
  void recalculate(std::uint64_t now);

  MillisecondClock clock_;
  std::deque<Sample> samples_;
  Counters lastSeen_;
  Counters totals_;
  DiagnosticsSnapshot figures_;
  WindowedCount budgetOverruns_;
};

}  // namespace zx4
