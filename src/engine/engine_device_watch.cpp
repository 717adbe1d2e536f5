// The engine's reaction to the watch over the running device (the watch
// itself belongs to the output-unit control): a device that dies while this
// run drives it stops the engine and closes every recording, since no audio
// reaches them any more and nothing starts the engine again; the tracks
// that were recording say so until the engine runs again. The engaged tracks
// are saved marked, so that the restart that recovers from the loss arms
// them again whatever autoArmOnBoot says.

#include "common/logging/log.hpp"
#include "engine/audio_engine.hpp"
#include "render/track_recording_state.hpp"

namespace zx4 {
namespace {

constexpr const char* kDeviceLostSentence = "The audio device was lost";

}  // namespace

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
  co_await noteTakesEndedWithDevice();
  co_await saveTracksEngagedAtDeviceLoss();
  co_await notifySelfStop(EngineStopReason::deviceLost);
}

// The tracks keep the states they had (the armed ones come back at boot),
// but what they show says that their takes ended with the device; while the
// engine stays stopped they no longer count as recording against a restart.
AudioEngine::Awaitable<void> AudioEngine::noteTakesEndedWithDevice() {
  std::vector<std::uint16_t> ended;
  for (const auto& [id, track] : trackTable_.tracks()) {
    if (TrackRecordingState::isRecording(renderStateOf(id))) ended.push_back(id);
  }
  for (const auto id : ended) co_await trackConditions_.noteRecordingError(id, kDeviceLostSentence, RecordingFault::deviceLost);
}

// The save marks every engaged track while the engine stands stopped by the
// loss (saveTracksUpTo).
AudioEngine::Awaitable<void> AudioEngine::saveTracksEngagedAtDeviceLoss() {
  const TrackStateStats stats = trackTable_.stateStats();
  if (stats.armed + stats.recording == 0) co_return;
  co_await saveTracksToSettings(/*namingChanged=*/false);
}

}  // namespace zx4
