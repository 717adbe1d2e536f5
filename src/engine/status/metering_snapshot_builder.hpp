#pragma once
// Builds the metering snapshot and the diagnostics from the render state and
// what the engine adds to it. Runs on the control strand; the render state's
// counters and meters are read without waiting for the audio thread, so two
// values may be one callback apart.

#include <cstdint>
#include <map>
#include <optional>

#include "engine/health/diagnostics_snapshot.hpp"
#include "engine/health/health_verdict.hpp"
#include "engine/status/engine_diagnostics.hpp"
#include "engine/status/metering_snapshot.hpp"
#include "render/render_state_wrapper.hpp"
#include "tracks/track.hpp"

namespace zx4 {

// What the engine contributes to a snapshot.
struct MeteringSources {
  const render::RenderStateWrapper& renderState;
  bool running = false;
  double sampleRate = 0;  // the engine's configured rate
  std::uint32_t bufferSize = 0;
  // Each with the state clients are shown (TrackTable::reportedStateOf).
  const std::map<std::uint16_t, Track>& tracks;
  std::optional<double> processCpuPercent;
  DiagnosticsSnapshot windowed;
  const HealthVerdict& health;
};

MeteringSnapshot buildMeteringSnapshot(const MeteringSources& sources);
EngineDiagnostics buildEngineDiagnostics(const MeteringSources& sources);

// The render core's recording state of a track; 0 for an id outside 1-256.
std::uint32_t renderTrackState(const render::RenderState& state, std::uint16_t trackId);

}  // namespace zx4
