#include "engine/recording_stop.hpp"

#include "common/runtime/side_by_side.hpp"
#include "engine/audio_engine.hpp"
#include "engine/deferred_takes.hpp"
#include "recording/recording_coordinator.hpp"
#include "render/track_recording_state.hpp"

namespace zx4 {
namespace {

bool recordingNow(const AudioEngine& engine, std::uint16_t trackId) {
  const auto track = engine.trackTable().get(trackId);  // its state as clients are shown it
  return track && TrackRecordingState::isRecording(track->trackState);
}

// Leaving a recording state stops the take in the track's turn; the update
// never fails for a state change alone, and false means the track is gone.
boost::asio::awaitable<bool> setIdle(AudioEngine& engine, std::uint16_t trackId) {
  TrackSettings settings;
  settings.trackState = TrackRecordingState::idle;
  co_return co_await engine.updateTrack(trackId, settings);
}

// `wasSetIdle` outlives the operation: its caller waits for every one.
boost::asio::awaitable<void> setIdleInto(AudioEngine& engine, std::uint16_t trackId, char& wasSetIdle) {
  wasSetIdle = co_await setIdle(engine, trackId) ? 1 : 0;
}

// A take that waits for the engine is called off: the track stays armed,
// as it shows.
boost::asio::awaitable<void> callOffWaitingTake(AudioEngine& engine, std::uint16_t trackId) {
  TrackSettings settings;
  settings.trackState = TrackRecordingState::armed;
  co_await engine.updateTrack(trackId, settings);
}

}  // namespace

boost::asio::awaitable<bool> stopTrackRecording(AudioEngine& engine, std::uint16_t trackId) {
  if (recordingNow(engine, trackId)) co_return co_await setIdle(engine, trackId);
  if (DeferredTakes::waiting(engine, trackId)) {
    co_await callOffWaitingTake(engine, trackId);
    co_return false;
  }
  co_await engine.stopRecording(trackId);
  co_return false;
}

boost::asio::awaitable<std::vector<std::uint16_t>> stopEveryTrackRecording(AudioEngine& engine) {
  // Before anything waits: every take ends in the buffer of the request,
  // however long its stop then takes.
  if (const auto& coordinator = engine.recordingCoordinator()) coordinator->endTakesNow();
  std::vector<std::uint16_t> recording;
  std::vector<std::uint16_t> waiting;
  for (const auto& [id, track] : engine.trackTable().tracks()) {
    if (recordingNow(engine, id)) recording.push_back(id);
    if (DeferredTakes::waiting(engine, id)) waiting.push_back(id);
  }
  for (const auto id : waiting) co_await callOffWaitingTake(engine, id);
  // Each track's stop waits on its own files: side by side, not in turn.
  std::vector<char> setIdleFlags(recording.size(), 0);
  std::vector<boost::asio::awaitable<void>> stops;
  stops.reserve(recording.size());
  for (std::size_t i = 0; i < recording.size(); ++i) stops.push_back(setIdleInto(engine, recording[i], setIdleFlags[i]));
  co_await allSideBySide(std::move(stops));
  std::vector<std::uint16_t> stopped;
  for (std::size_t i = 0; i < recording.size(); ++i) {
    if (setIdleFlags[i]) stopped.push_back(recording[i]);
  }
  co_await engine.stopAllRecordings();
  co_return stopped;
}

}  // namespace zx4
