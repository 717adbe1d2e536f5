#include "api/stats/performance_counters.hpp"

#include "engine/audio_engine.hpp"

namespace zx4 {

PerformanceReading readPerformance(AudioEngine& engine) {
  const render::RenderStateView view = engine.renderView();
  PerformanceReading reading;
  reading.cpuUsagePercent = view.cpuUsagePercent();
  reading.processCpuPercent = engine.processCPUSampler().currentPercent();
  reading.lastCallbackDurationNs = view.lastCallbackDurationNs();
  reading.maxCallbackDurationNs = view.maxCallbackDurationNs();
  reading.budgetOverrunCount = view.budgetOverrunCount();
  reading.memoryUsedBytes = view.memoryUsedBytes();
  reading.memoryPeakBytes = view.memoryPeakBytes();
  return reading;
}

void resetPerformanceStatistics(AudioEngine& engine) { engine.resetPerformanceStatistics(); }

void resetDiagnostics(AudioEngine& engine) { engine.resetDiagnostics(); }

}  // namespace zx4
