// The engine's reaction to the watch over the running device (the watch
// itself belongs to the output-unit control): a device that dies while this
// run drives it stops the engine and closes every recording, since no audio
// reaches them any more and nothing starts the engine again.

#include "common/logging/log.hpp"
#include "engine/audio_engine.hpp"

namespace zx4 {

void AudioEngine::startDeviceWatch(const platform::OutputUnit& unit, const output_unit::SetUp& setUp) {
  const std::weak_ptr<AudioEngine> weakSelf = weak_from_this();
  const ControlExecutor control = control_;
  const auto onDeviceLost = [weakSelf, control](std::uint32_t deviceID, std::uint64_t run) {
    spawnDetached(
        control,
        [weakSelf, deviceID, run]() -> Awaitable<void> {
          if (const auto self = weakSelf.lock()) co_await self->handleDeviceLoss(deviceID, run);
        },
        "device loss");
  };
  outputUnitControl_->startDeviceWatch(unit, setUp, onDeviceLost);
}

AudioEngine::Awaitable<void> AudioEngine::handleDeviceLoss(std::uint32_t deviceID,
                                                           std::uint64_t run) {
  if (!running() || !outputUnitControl_->watches(deviceID, run)) {
    Log::audio().info("Device death notice ignored: not the running device",
                      {{"deviceId", deviceID}});
    co_return;
  }
  Log::audio().error("Device died, stopping engine", {{"deviceId", deviceID}});
  co_await stop(EngineStopReason::deviceLost);
  const int closed = co_await closeAllRecordings();
  if (closed > 0) Log::audio().info("Recordings closed after device loss", {{"recordings", closed}});
  co_await notifySelfStop(EngineStopReason::deviceLost);
}

}  // namespace zx4
