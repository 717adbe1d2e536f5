#pragma once
// Where the engine stands: running, stopped, or stopped since its device was
// lost. An engine stopped by a lost device captures nothing until a start,
// and the tracks engaged then are armed again by the restart that recovers
// from the loss (the restart verdict and the track save read this).

#include "engine/health/engine_stop_reason.hpp"

namespace zx4 {

enum class EngineStanding { running, stopped, stoppedByDeviceLoss };

constexpr EngineStanding engineStandingOf(bool running, EngineStopReason lastStopReason) {
  if (running) return EngineStanding::running;
  return lastStopReason == EngineStopReason::deviceLost ? EngineStanding::stoppedByDeviceLoss
                                                        : EngineStanding::stopped;
}

}  // namespace zx4
