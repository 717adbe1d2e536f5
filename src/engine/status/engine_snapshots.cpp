// The engine's value snapshots: levels for the levels channel, the status for
// the levels route, the full state and label detection, and the diagnostics.
// Built on the control strand from the render state and the engine's fields.

#include <vector>

#include "engine/audio_engine.hpp"
#include "engine/status/metering_snapshot_builder.hpp"
#include "render/relaxed_order.hpp"
#include "render/render_timing.hpp"

namespace zx4 {

// More than a read: it writes the reported state into each track before the snapshot is built from
// the same table. getEngineStatus depends on that refresh.
MeteringSnapshot AudioEngine::getMeteringSnapshot() {
  // The table follows the recording states clients are shown.
  for (auto& [id, track] : trackTable_.tracks()) track.trackState = trackTable_.reportedStateOf(id);
  const HealthVerdict& health = healthMonitor_.verdict();
  return buildMeteringSnapshot({renderState_, running(), run().sampleRate, run().bufferSize, trackTable_.tracks(),
                                processCPUSampler_.currentPercent(),
                                diagnosticsWindow_.snapshot(), health});
}

// Runs through without a co_await, so no other work of the control strand can come between the
// fields it gathers.
EngineStatus AudioEngine::getEngineStatus() {
  const render::RenderState& state = *renderState_.state();
  EngineStatus status;
  status.snapshot = getMeteringSnapshot();  // refreshes the table's states
  // Collected only after the snapshot above has refreshed the table. Taken earlier, the activity
  // counts could differ from the states in the snapshot.
  std::vector<std::uint32_t> trackStates;
  trackStates.reserve(trackTable_.tracks().size());
  for (const auto& [id, track] : trackTable_.tracks()) trackStates.push_back(track.trackState);
  status.running = running();
  status.starting = starting();
  status.stopReason = lastStopReason_;
  status.stopDetail = stopDetail();
  // A relaxed load sets no order against other memory, so values read this way from the render
  // state need not all stem from the same instant.
  status.monitoringEnabled = state.monitoringEnabled.load(render::relaxed);
  status.autoArmOnBoot = cachedGlobalSettings_.autoArmOnBoot;
  // A copy, so that the moves below empty this local and leave the engine's own reports intact for
  // the next status.
  LifecycleReports lifecycle = lifecycleReports_;
  status.bootArm = std::move(lifecycle.bootArm);
  status.machineConditions = machineReport().conditions;
  status.supervision = std::move(lifecycle.supervision);
  status.fileCollisions = recording_.fileCollisions().currentReport();
  status.trackNaming = trackNamingReport();
  // The aggregate manager is asked only while the engine runs; when it is stopped, the
  // single-clock advisory is reported.
  status.clockAdvisory = running() ? outputUnitControl_->aggregateManager().clockAdvisory()
                                    : ClockAdvisory::singleClock();
  status.activity.device = ActivityReport::Device(deviceSighting_);
  status.activity.tracks = ActivityReport::Tracks::fromStates(trackStates);
  status.sampleRate = run().sampleRate;
  status.bufferSize = run().shownBufferSize();
  status.inputDeviceId = run().inputDeviceID;
  status.outputDeviceId = run().outputDeviceID;
  status.inputChannelCount = state.inputChannelCount.load(render::relaxed);
  status.outputChannelCount = state.outputChannelCount.load(render::relaxed);
  status.recording = cachedGlobalSettings_.recording;
  status.metering = cachedGlobalSettings_.metering;
  status.sync = cachedGlobalSettings_.sync;
  return status;
}

// Unlike getMeteringSnapshot, this does not refresh the table's states first. The tracks go in as
// the table holds them.
EngineDiagnostics AudioEngine::getDiagnostics() const {
  return buildEngineDiagnostics({renderState_, running(), run().sampleRate, run().shownBufferSize(), trackTable_.tracks(),
                                 processCPUSampler_.currentPercent(),
                                 diagnosticsWindow_.snapshot(), healthMonitor_.verdict()});
}

// Leaves the diagnostics window alone; resetDiagnostics clears that one, and in turn leaves the
// CPU sampler alone.
void AudioEngine::resetPerformanceStatistics() {
  render::RenderState_resetPerformanceCounters(renderState_.state());
  processCPUSampler_.clear();
}

// The counters and the window are reset in one call, so that neither goes on alone with figures
// from before the reset.
void AudioEngine::resetDiagnostics() {
  render::RenderState_resetDiagnosticCounters(renderState_.state());
  diagnosticsWindow_.reset();
}

}  // namespace zx4
