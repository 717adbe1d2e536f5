#include "engine/recorder_query.hpp"

#include "engine/audio_engine.hpp"
#include "recording/recording_coordinator.hpp"
#include "render/track_recording_state.hpp"

namespace zx4 {

TrackRecorderStatus trackRecorderStatus(const AudioEngine& engine, std::uint16_t trackId) {
  TrackRecorderStatus status;
  if (const auto& coordinator = engine.recordingCoordinator()) status.hasRecorder = coordinator->hasRecorder(trackId);
  // As clients are shown it: a gate that opened without a take (its start
  // failed) records nothing.
  status.isRecording = TrackRecordingState::isRecording(engine.trackTable().reportedStateOf(trackId));
  return status;
}

}  // namespace zx4
