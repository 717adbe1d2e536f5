#pragma once
// The engine's counters, health and windows as the diagnostics route answers
// them.

#include <cstdint>
#include <optional>

#include "engine/health/diagnostics_snapshot.hpp"
#include "engine/health/health_verdict.hpp"

namespace zx4 {

struct EngineDiagnostics {
  bool running = false;
  double sampleRate = 0;  // the render state's rate
  std::uint32_t bufferSize = 0;
  std::uint64_t callbackCount = 0;
  double lastCallbackDurationMs = 0;
  double maxCallbackDurationMs = 0;
  double budgetMs = 0;
  float cpuUsagePercent = 0;
  double maxCallbackJitterMs = 0;
  std::uint32_t xrunCount = 0;
  std::uint32_t sampleTimeGapCount = 0;
  std::uint32_t budgetOverrunCount = 0;
  HealthVerdict health;
  std::optional<double> processCpuPercent;
  std::uint32_t audioUnitRenderErrorCount = 0;
  std::int32_t lastAudioUnitRenderError = 0;
  std::optional<DiagnosticsSnapshot> windowed;
};

}  // namespace zx4
