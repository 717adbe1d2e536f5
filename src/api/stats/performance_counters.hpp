#pragma once
// The engine's timing counters as the statistics routes read and clear them:
// reads go through the engine's read-only view of the render core, resets
// are the engine's own operations (render_timing.hpp says why a reset needs
// no lock while callbacks run). A reading may mix two callbacks.

#include <cstdint>
#include <optional>

namespace zx4 {

class StatusService;

struct PerformanceReading {
  float cpuUsagePercent = 0;
  std::optional<double> processCpuPercent;
  std::uint64_t lastCallbackDurationNs = 0;
  std::uint64_t maxCallbackDurationNs = 0;
  std::uint32_t budgetOverrunCount = 0;
  std::uint64_t memoryUsedBytes = 0;
  std::uint64_t memoryPeakBytes = 0;
};

PerformanceReading readPerformance(StatusService& engine);

// The longest callback, the overrun count, the memory peak, and the process
// CPU sampler (its percentage reads absent until it has two samples again).
void resetPerformanceStatistics(StatusService& engine);

// The longest callback, the overrun count, the jitter maximum, the gap,
// overload and render-error counts, the last render status and the
// diagnostics windows.
void resetDiagnostics(StatusService& engine);

}  // namespace zx4
