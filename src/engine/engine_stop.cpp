// The engine stop: the only way from running to stopped, also the roll-back
// of a failed start and the reaction to device loss, so it is safe on an
// engine that is half started or already stopped. It closes no recording and
// leaves the track table alone.

#include "common/logging/log.hpp"
#include "engine/audio_engine.hpp"
#include "render/render_settings.hpp"
#include "engine/device_property_monitor.hpp"

namespace zx4 {

AudioEngine::Awaitable<void> AudioEngine::stop(EngineStopReason reason) {
  lastStopReason_ = reason;
  co_await stopHeartbeat(reason);
  const bool wasRunning = isRunning_;
  teardownAudioResources();
  deviceWatch_ = DeviceWatchState{};
  watchedDeviceID_ = 0;
  if (wasRunning) {
    Log::audio().info("Audio engine stopped", {{"reason", engineStopReasonText(reason)}});
  }
  co_await announceClockAdvisory(ClockAdvisory::singleClock());
  deviceSighting_ = observeInputDevice();
  co_await publishActivity();
}

// The order matters to the audio thread: listeners go before the unit, the
// unit stops (returning once no callback runs) before its renderer is
// cleared and it is disposed, and the bus memory is freed only after that.
void AudioEngine::teardownAudioResources() {
  if (devicePropertyMonitor_) {
    devicePropertyMonitor_->stopMonitoring();
    devicePropertyMonitor_.reset();
  }
  render::RenderState* state = renderState_.state();
  if (auto& unit = audioUnitWrapper_.unit) {
    unit->stop();
    renderState_.setOutputUnitRunning(false);
    render::RenderState_setInputRenderer(state, nullptr);
    unit->uninitialize();
    unit.reset();
  } else {
    render::RenderState_setInputRenderer(state, nullptr);
  }
  audioUnitWrapper_.aggregateManager.destroyAggregateDevice();
  renderState_.deallocateBusBuffers();
  renderState_.resetAllMetering();
  isRunning_ = false;
}

}  // namespace zx4
