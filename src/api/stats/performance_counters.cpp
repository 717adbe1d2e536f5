#include "api/stats/performance_counters.hpp"

#include "engine/services/status_service.hpp"

namespace zx4 {
namespace {

constexpr auto relaxed = std::memory_order_relaxed;

}  // namespace

PerformanceReading readPerformance(StatusService& engine) {
  const render::RenderState& state = *engine.renderState().state();
  PerformanceReading reading;
  reading.cpuUsagePercent = state.cpuUsagePercent.load(relaxed);
  reading.processCpuPercent = engine.processCPUSampler().currentPercent();
  reading.lastCallbackDurationNs = state.lastCallbackDurationNs.load(relaxed);
  reading.maxCallbackDurationNs = state.maxCallbackDurationNs.load(relaxed);
  reading.budgetOverrunCount = state.budgetOverrunCount.load(relaxed);
  reading.memoryUsedBytes = state.memoryUsedBytes.load(relaxed);
  reading.memoryPeakBytes = state.memoryPeakBytes.load(relaxed);
  return reading;
}

void resetPerformanceStatistics(StatusService& engine) {
  render::RenderState& state = *engine.renderState().state();
  state.maxCallbackDurationNs.store(0, relaxed);
  state.budgetOverrunCount.store(0, relaxed);
  state.memoryPeakBytes.store(0, relaxed);
  engine.processCPUSampler().clear();
}

void resetDiagnostics(StatusService& engine) {
  render::RenderState& state = *engine.renderState().state();
  state.maxCallbackDurationNs.store(0, relaxed);
  state.budgetOverrunCount.store(0, relaxed);
  state.maxCallbackJitterNs.store(0, relaxed);
  state.sampleTimeGapCount.store(0, relaxed);
  state.xrunCount.store(0, relaxed);
  state.audioUnitRenderErrorCount.store(0, relaxed);
  state.lastAudioUnitRenderError.store(0, relaxed);
  engine.diagnosticsWindow().reset();
}

}  // namespace zx4
