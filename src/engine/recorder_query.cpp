#include "engine/recorder_query.hpp"

#include "engine/audio_engine.hpp"
#include "recording/recording_coordinator.hpp"
#include "render/track_slot.hpp"
#include "render/track_slots.hpp"

namespace zx4 {

TrackRecorderStatus trackRecorderStatus(const AudioEngine& engine, std::uint16_t trackId) {
  TrackRecorderStatus status;
  if (const auto& coordinator = engine.recordingCoordinator()) status.hasRecorder = coordinator->hasRecorder(trackId);
  if (const auto slot = TrackSlot::fromTrackId(trackId)) {
    status.isRecording = render::Track_isRecording(engine.renderState().state(), slot->index());
  }
  return status;
}

}  // namespace zx4
