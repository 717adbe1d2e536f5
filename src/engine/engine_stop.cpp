// The engine stop: the only way from running to stopped, also the roll-back
// of a failed start and the reaction to device loss, so it is safe on an
// engine that is half started or already stopped. It closes no recording and
// leaves the track table alone.

#include "common/logging/log.hpp"
#include "engine/audio_engine.hpp"

namespace zx4 {

AudioEngine::Awaitable<void> AudioEngine::stop(EngineStopReason reason) {
  lastStopReason_ = reason;
  co_await stopHeartbeat(reason);
  const bool wasRunning = running();
  outputUnitControl_->tearDown();
  if (wasRunning) {
    Log::audio().info("Audio engine stopped", {{"reason", engineStopReasonText(reason)}});
  }
  co_await announceClockAdvisory(ClockAdvisory::singleClock());
  deviceSighting_ = observeInputDevice();
  co_await publishActivity();
}

}  // namespace zx4
