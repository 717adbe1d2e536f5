// The engine's side of the heartbeat: what one beat reads from the render
// core, and how the health verdict is judged and announced. Runs on the
// control strand; the render core's counters are read without waiting for
// the audio thread.

#include <optional>

#include "common/logging/log.hpp"
#include "engine/audio_engine.hpp"
#include "engine/health/expected_callback_rate.hpp"
#include "engine/health/monotonic_clock.hpp"
#include "render/relaxed_order.hpp"

namespace zx4 {
namespace {

// The cause, the detail and every signal's detail; the indicators are left
// out.
LogMetadata healthMetadata(const HealthVerdict& verdict) {
  const HealthSignals& s = verdict.signals;
  return {{"cause", verdict.reason},
          {"detail", verdict.detail},
          {"device", s.device.detail},
          {"subDevices", s.subDevices.detail},
          {"sampleRate", s.sampleRate.detail},
          {"renderErrors", s.renderErrors.detail},
          {"callbackRate", s.callbackRate.detail},
          {"dropouts", s.dropouts.detail},
          {"dspLoad", s.dspLoad.detail}};
}

}  // namespace

// The jitter maximum is taken with one exchange, so a maximum the audio
// thread raises between a read and a clear is never lost.
void AudioEngine::pushDiagnostics() {
  render::RenderState& state = *renderState_.state();
  const std::uint64_t jitterNs = state.maxCallbackJitterNs.exchange(0, render::relaxed);
  diagnosticsWindow_.push(static_cast<double>(jitterNs) / 1'000'000.0,
                          state.sampleTimeGapCount.load(render::relaxed), state.xrunCount.load(render::relaxed),
                          state.audioUnitRenderErrorCount.load(render::relaxed),
                          state.budgetOverrunCount.load(render::relaxed));
}

void AudioEngine::evaluateHealth() {
  const DiagnosticsSnapshot window = diagnosticsWindow_.snapshot();
  const render::RenderState& state = *renderState_.state();
  const std::uint32_t lastFrames = state.lastInNumberFrames.load(render::relaxed);

  EngineHealthMonitor::Reading reading;
  reading.dspLoadPercent = state.cpuUsagePercent.load(render::relaxed);
  reading.renderErrors5s = window.renderErrors.s5;
  reading.xruns5s = window.xruns.s5;
  reading.gaps5s = window.gaps.s5;
  reading.budgetOverruns5s = diagnosticsWindow_.budgetOverruns().s5;
  reading.serverDevice = outputUnitControl_->deviceWatch().serverDevice;
  reading.callbackCount = state.callbackCount.load(render::relaxed);
  reading.expectedCallbackHz =
      expectedCallbackHz(state.sampleRate.load(render::relaxed), lastFrames, run().bufferSize);
  reading.processCpuPercent = processCPUSampler_.currentPercent();
  reading.requestedBufferFrames = run().bufferSize;
  reading.deliveredBufferFrames = lastFrames;
  const DeviceWatchState& watch = outputUnitControl_->deviceWatch();
  reading.expectedSubDevices = watch.expectedSubDevices;
  reading.activeSubDevices = watch.activeSubDevices;
  reading.deviceSampleRate = watch.deviceSampleRate;
  reading.engineSampleRate = run().sampleRate;
  announceHealth(healthMonitor_.update(reading, MonotonicClock::seconds()));
}

void AudioEngine::announceHealth(std::optional<EngineHealthMonitor::Transition> transition) {
  if (!transition) return;
  if (*transition == EngineHealthMonitor::Transition::toGreen) {
    Log::audio().notice("Engine health \u2192 GREEN");
    return;
  }
  Log::audio().error("Engine health \u2192 RED", healthMetadata(healthMonitor_.verdict()));
}

}  // namespace zx4
