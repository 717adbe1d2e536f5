/*
 * Copies the render view's counters and the process sampler's figure one by one into a plain
 * struct, and hands both resets to the engine, so nothing is kept here.
 */
#include "api/stats/performance_counters.hpp"

#include "engine/services/status_service.hpp"

namespace zx4 {

PerformanceReading readPerformance(StatusService& engine) {
  const render::RenderStateView view = engine.renderView();
  PerformanceReading reading;
  reading.cpuUsagePercent = view.cpuUsagePercent();
  // Unlike the other figures this comes from the sampler, and an absent percentage stays absent
  // instead of becoming 0.
  reading.processCpuPercent = engine.processCPUSampler().currentPercent();
  reading.lastCallbackDurationNs = view.lastCallbackDurationNs();
  reading.maxCallbackDurationNs = view.maxCallbackDurationNs();
  reading.budgetOverrunCount = view.budgetOverrunCount();
  reading.memoryUsedBytes = view.memoryUsedBytes();
  reading.memoryPeakBytes = view.memoryPeakBytes();
  return reading;
}

void resetPerformanceStatistics(StatusService& engine) { engine.resetPerformanceStatistics(); }

void resetDiagnostics(StatusService& engine) { engine.resetDiagnostics(); }

}  // namespace zx4
