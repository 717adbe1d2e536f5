// The engine's reaction to the watch over the running device (the watch
// itself belongs to the output-unit control): a device that dies while this
// run drives it stops the engine and closes every recording, since no audio
// reaches them any more and nothing starts the engine again. Until the
// engine runs again, the tracks that were recording show armed and say that
// their takes ended with the device, and the engine's stop detail names the
// device and what brings it back. The engaged tracks are saved marked, so
// that the restart that recovers from the loss arms them again whatever
// autoArmOnBoot says.

#include "engine/device_loss.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "common/logging/log.hpp"
#include "engine/audio_engine.hpp"
#include "engine/device_description.hpp"
#include "render/track_recording_state.hpp"

namespace zx4 {
namespace {

constexpr const char* kServerRateChangedSentence = "The audio server changed its sample rate";

}  // namespace

void DeviceLoss::watch(AudioEngine& engine, const platform::OutputUnit& unit, const output_unit::SetUp& setUp) {
  const std::weak_ptr<AudioEngine> weakEngine = engine.weak_from_this();
  const ControlExecutor control = engine.control_;
  const auto onDeviceLost = [weakEngine, control](std::uint32_t deviceID, std::uint64_t run) {
    spawnDetached(
        control,
        [weakEngine, deviceID, run]() -> boost::asio::awaitable<void> {
          if (const auto engine = weakEngine.lock()) co_await handle(*engine, deviceID, run);
        },
        "device loss");
  };
  const auto onServerRateChanged = [weakEngine, control](double runRate, double serverRate, std::uint64_t run) {
    spawnDetached(
        control,
        [weakEngine, runRate, serverRate, run]() -> boost::asio::awaitable<void> {
          if (const auto engine = weakEngine.lock()) co_await handleServerRate(*engine, runRate, serverRate, run);
        },
        "server rate change");
  };
  engine.outputUnitControl_->startDeviceWatch(unit, setUp, onDeviceLost, onServerRateChanged);
}

boost::asio::awaitable<void> DeviceLoss::handle(AudioEngine& engine, std::uint32_t deviceID, std::uint64_t run) {
  if (!engine.running() || !engine.outputUnitControl_->watches(deviceID, run)) {
    Log::audio().info("Device death notice ignored: not the running device", {{"deviceId", deviceID}});
    co_return;
  }
  Log::audio().error("Device died, stopping engine", {{"deviceId", deviceID}});
  // Named while the engine still knows the device it ran on.
  std::string detail = deviceLostDetail(engine.hardware(), deviceID, engine.wantedInputDeviceUID_,
                                        engine.deviceSighting_.inServiceName);
  co_await stopEngine(engine, std::move(detail));
}

boost::asio::awaitable<void> DeviceLoss::handleServerRate(AudioEngine& engine, double runRate, double serverRate,
                                                          std::uint64_t run) {
  if (!engine.running() || engine.outputUnitControl_->currentRun() != run) co_return;
  Log::audio().error("Audio server changed its sample rate under the engine, stopping engine",
                     {{"runRate", std::lround(runRate)}, {"serverRate", std::lround(serverRate)}});
  co_await stopEngine(engine, serverRateChangedDetail(runDevice(engine), runRate, serverRate),
                      kServerRateChangedSentence);
}

// The stop is seen whole at once: before the engine stops, in one turn of
// the strand, the tracks whose takes it ends show armed with the take's end
// as their error, the engaged tracks are marked to be armed again, and the
// detail names what brings the engine back. Clients hear of the tracks
// before the stop, and of the stop before the takes close, which on a busy
// disk takes seconds. The tracks keep the states they had in their slots
// (the marked ones come back at boot).
boost::asio::awaitable<void> DeviceLoss::stopEngine(AudioEngine& engine, std::string detail, std::string takesEnded) {
  std::vector<std::uint16_t> ended = markEngagedTracks(engine, takesEnded);
  engine.stopDetail_ = std::move(detail);
  for (const auto id : ended) co_await engine.trackConditions_.announce(id);
  co_await engine.stop(EngineStopReason::deviceLost);
  // The stop waited for a start still ending, whose boot re-arm may have
  // armed tracks meanwhile: they are marked too.
  for (const auto id : markEngagedTracks(engine, takesEnded)) {
    if (std::find(ended.begin(), ended.end(), id) != ended.end()) continue;
    ended.push_back(id);
    co_await engine.trackConditions_.announce(id);
  }
  co_await engine.notifySelfStop(EngineStopReason::deviceLost);
  // The marks reach the disk first; a restart asked meanwhile saves them too
  // before the process ends (flushUnsavedSettings).
  if (engine.tracksVersion_ > engine.tracksSavedVersion_) co_await engine.saveTracksToSettings(/*namingChanged=*/false);
  const int closed = co_await engine.closeAllRecordings();
  if (closed > 0) Log::audio().info("Recordings closed after device loss", {{"recordings", closed}});
  // A writer that met a fault while its take closed does not hide that the
  // device ended the take; a start that cleared it meanwhile is left alone.
  if (engine.running()) co_return;
  for (const auto id : ended) {
    const auto fault = engine.trackTable_.faultOf(id);
    if (!fault || *fault == RecordingFault::deviceLost) continue;
    co_await engine.trackConditions_.noteRecordingError(id, takesEnded, RecordingFault::deviceLost);
  }
}

std::vector<std::uint16_t> DeviceLoss::markEngagedTracks(AudioEngine& engine, const std::string& takesEnded) {
  std::vector<std::uint16_t> ended;
  bool marked = false;
  for (auto& [id, track] : engine.trackTable_.tracks()) {
    const std::uint32_t state = engine.renderStateOf(id);
    if (state == TrackRecordingState::idle) continue;
    marked = marked || !track.armedWhenDeviceLost;
    track.armedWhenDeviceLost = true;
    if (!TrackRecordingState::isRecording(state)) continue;
    ended.push_back(id);
    engine.trackTable_.setRecordingError(id, takesEnded, RecordingFault::deviceLost);
  }
  if (marked) engine.markTracksChanged();
  return ended;
}

std::string DeviceLoss::runDevice(const AudioEngine& engine) {
  return describedDevice(engine.hardware(), engine.run().inputDeviceID, engine.wantedInputDeviceUID_,
                         engine.deviceSighting_.inServiceName);
}

}  // namespace zx4
