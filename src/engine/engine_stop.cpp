// The engine stop: the only way from running to stopped, also the roll-back
// of a failed start and the reaction to device loss, so it is safe on an
// engine that is half started or already stopped. It closes no recording and
// leaves the track table alone.

#include "common/logging/log.hpp"
#include "engine/audio_engine.hpp"

namespace zx4 {

AudioEngine::Awaitable<void> AudioEngine::stop(EngineStopReason reason) {
  // A start under way ends first; the stop then stops what it started.
  const SerialGate::Pass turn = co_await runTurns_.enter();
  co_await stopInTurn(reason);
}

AudioEngine::Awaitable<void> AudioEngine::stopInTurn(EngineStopReason reason) {
  lastStopReason_ = reason;
  co_await stopHeartbeat(reason);
  const bool wasRunning = running();
  // Shown stopped, and the clients told so, in this turn: the unit's stop
  // below waits on the device or the server, for long when one is stuck.
  outputUnitControl_->runState().isRunning = false;
  if (wasRunning) notifyRunState();
  co_await outputUnitControl_->tearDown(runtime_.blocking());
  if (wasRunning) {
    Log::audio().info("Audio engine stopped", {{"reason", engineStopReasonText(reason)}});
  }
  co_await announceClockAdvisory(ClockAdvisory::singleClock());
  deviceSighting_ = observeInputDevice();
  co_await publishActivity();
}

}  // namespace zx4
