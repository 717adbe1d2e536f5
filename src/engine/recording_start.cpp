/*
 * Starts one track by hand along one of two paths, chosen by the state clients are shown: an armed
 * track goes through the track update, any other through the engine's plain start.
 */
#include "engine/recording_start.hpp"

#include "common/logging/log.hpp"
#include "engine/audio_engine.hpp"
#include "recording/recording_coordinator_error.hpp"
#include "render/track_recording_state.hpp"

namespace zx4 {
namespace {

void refuseWhileStopped(const AudioEngine& engine, std::uint16_t trackId) {
  if (engine.running()) return;
  Log::audio().warning("Cannot start recording: the engine is not running", {{"trackId", trackId}});
  throw RecordingCoordinatorError::engineNotRunning(trackId);
}

}  // namespace

boost::asio::awaitable<bool> startTrackRecording(AudioEngine& engine, std::uint16_t trackId) {
  refuseWhileStopped(engine, trackId);
  const auto track = engine.trackTable().get(trackId);  // its state as clients are shown it
  // An unknown track takes this path too, leaving the engine's start to answer for it. False here
  // means only that no state was changed by an update.
  if (!track || track->trackState != TrackRecordingState::armed) {
    co_await engine.startRecording(trackId);
    co_return false;
  }
  TrackSettings settings;
  settings.trackState = TrackRecordingState::manualRecording;
  co_return co_await engine.updateTrack(trackId, settings);
}

}  // namespace zx4
