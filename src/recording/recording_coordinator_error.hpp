#pragma once
// The refusals and failures of the recording coordinator and of the engine's
// recording entry points. what() is the operator's sentence.

#include <cstdint>
#include <string>

#include "common/typed_error.hpp"

namespace zx4 {

enum class RecordingCoordinatorErrorCase {
  recorderNotFound,
  ringBufferCreationFailed,
  trackNotArmed,
  cannotChangeConfigWhileRecording,
  engineNotRunning,
};

class RecordingCoordinatorError : public TypedError<RecordingCoordinatorErrorCase> {
 public:
  // Recording an unarmed track, or with no audio coming, is refused for
  // now; the other cases are failures of the system.
  HTTPStatus httpStatus() const noexcept override {
    if (kind() == RecordingCoordinatorErrorCase::trackNotArmed ||
        kind() == RecordingCoordinatorErrorCase::engineNotRunning) {
      return HTTPStatuses::conflict;
    }
    return HTTPStatuses::internalServerError;
  }

  static RecordingCoordinatorError recorderNotFound(std::uint16_t trackId) {
    return {RecordingCoordinatorErrorCase::recorderNotFound,
            "Recorder not found for track " + std::to_string(trackId), trackId};
  }
  static RecordingCoordinatorError ringBufferCreationFailed(std::uint16_t trackId) {
    return {RecordingCoordinatorErrorCase::ringBufferCreationFailed,
            "Failed to create ring buffer for track " + std::to_string(trackId), trackId};
  }
  static RecordingCoordinatorError trackNotArmed(std::uint16_t trackId) {
    return {RecordingCoordinatorErrorCase::trackNotArmed,
            "Track " + std::to_string(trackId) +
                " is IDLE: arm it (trackState 1) or set manual recording (trackState 3) before "
                "starting a recording",
            trackId};
  }
  // A take started now would hold no audio: nothing is started.
  static RecordingCoordinatorError engineNotRunning(std::uint16_t trackId) {
    return {RecordingCoordinatorErrorCase::engineNotRunning,
            "Track " + std::to_string(trackId) +
                " cannot record: the engine is not running. Its stopDetail (GET /api/engine/config) says what "
                "brings it back; start the recording again once the engine runs.",
            trackId};
  }
  static RecordingCoordinatorError cannotChangeConfigWhileRecording() {
    return {RecordingCoordinatorErrorCase::cannotChangeConfigWhileRecording,
            "Cannot change configuration while recording is active", 0};
  }

  // 0 for cannotChangeConfigWhileRecording.
  std::uint16_t trackId() const { return trackId_; }

 private:
  RecordingCoordinatorError(RecordingCoordinatorErrorCase kind, const std::string& message,
                            std::uint16_t trackId)
      : TypedError(kind, message), trackId_(trackId) {}

  std::uint16_t trackId_;
};

}  // namespace zx4
