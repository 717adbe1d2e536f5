#include "engine/recording_stop.hpp"

#include "engine/audio_engine.hpp"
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

}  // namespace

boost::asio::awaitable<bool> stopTrackRecording(AudioEngine& engine, std::uint16_t trackId) {
  if (recordingNow(engine, trackId)) co_return co_await setIdle(engine, trackId);
  co_await engine.stopRecording(trackId);
  co_return false;
}

boost::asio::awaitable<std::vector<std::uint16_t>> stopEveryTrackRecording(AudioEngine& engine) {
  std::vector<std::uint16_t> recording;
  for (const auto& [id, track] : engine.trackTable().tracks()) {
    if (recordingNow(engine, id)) recording.push_back(id);
  }
  std::vector<std::uint16_t> stopped;
  for (const auto id : recording) {
    if (co_await setIdle(engine, id)) stopped.push_back(id);
  }
  co_await engine.stopAllRecordings();
  co_return stopped;
}

}  // namespace zx4
