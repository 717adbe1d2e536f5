#include "render/render_settings.hpp"

#include "render/relaxed_order.hpp"
#include "render/render_timing.hpp"
#include "render/render_state.hpp"

namespace zx4::render {

void RenderState_setStreamFormat(RenderState* state, const StreamFormat& format) {
  state->sampleRate.store(format.sampleRate, relaxed);
  state->inputChannelCount.store(format.inputChannelCount, relaxed);
  state->outputChannelCount.store(format.outputChannelCount, relaxed);
  state->inputChannelOffset.store(format.inputChannelOffset, relaxed);
}

StreamFormat RenderState_streamFormat(const RenderState* state) {
  return {state->sampleRate.load(relaxed), state->inputChannelCount.load(relaxed),
          state->outputChannelCount.load(relaxed), state->inputChannelOffset.load(relaxed)};
}

void RenderState_setMeterConstants(RenderState* state, const MeterConstants& constants) {
  state->ppmIntegrationTimeSec.store(constants.ppmIntegrationTimeSec, relaxed);
  state->ppmReleaseTimeSec.store(constants.ppmReleaseTimeSec, relaxed);
  state->peakHoldTimeSec.store(constants.peakHoldTimeSec, relaxed);
  state->peakHoldDecayDbSec.store(constants.peakHoldDecayDbSec, relaxed);
  state->clipHoldTimeSec.store(constants.clipHoldTimeSec, relaxed);
  state->panLawMode.store(constants.panLawMode, relaxed);
}

void RenderState_setMonitoringEnabled(RenderState* state, bool enabled) {
  state->monitoringEnabled.store(enabled, relaxed);
}

bool RenderState_monitoringEnabled(const RenderState* state) {
  return state->monitoringEnabled.load(relaxed);
}

std::uint32_t RenderState_samplesProcessed(const RenderState* state) {
  return state->samplesProcessed.load(relaxed);
}

void RenderState_setInputRenderer(RenderState* state, platform::InputRenderer* renderer) {
  state->audioUnit.store(renderer, std::memory_order_release);
}

void RenderState_resetRunCounters(RenderState* state) {
  RenderState_resetDiagnosticCounters(state);
  // A new run of the unit starts a new sample-time series, and the pause
  // since the last run's final callback is no callback interval: without
  // these, every restart counted one gap and one jitter spike and turned
  // the engine's health red.
  state->lastSampleTime.store(0.0, relaxed);
  state->lastCallbackTimestamp.store(0, relaxed);
}

}  // namespace zx4::render
