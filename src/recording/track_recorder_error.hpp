#pragma once
// The refusals and failures of a track recorder's start.

#include <cstdint>
#include <string>

#include "common/typed_error.hpp"

namespace zx4 {

enum class TrackRecorderErrorCase {
  ringBufferCreationFailed,
  previousTakeNotClosed,
  writerThreadFailed,
  stoppedWhileStarting,
};

// Thrown by a recorder that has to make its own ring and cannot, and by a
// start that cannot record: a start never answers success without a take.
class TrackRecorderError : public TypedError<TrackRecorderErrorCase> {
 public:
  // A start refused while the previous take is still being closed, or
  // ended by a stop before its take began, is a refusal of the moment; the
  // other cases are failures of the system.
  HTTPStatus httpStatus() const noexcept override {
    if (kind() == TrackRecorderErrorCase::previousTakeNotClosed) return HTTPStatuses::conflict;
    if (kind() == TrackRecorderErrorCase::stoppedWhileStarting) return HTTPStatuses::conflict;
    return HTTPStatuses::internalServerError;
  }

  static TrackRecorderError ringBufferCreationFailed(std::uint16_t trackId) {
    return {TrackRecorderErrorCase::ringBufferCreationFailed,
            "Failed to create ring buffer for track " + std::to_string(trackId)};
  }
  static TrackRecorderError previousTakeNotClosed(std::uint16_t trackId) {
    return {TrackRecorderErrorCase::previousTakeNotClosed,
            "Track " + std::to_string(trackId) +
                " cannot start recording: its previous take is still being stopped and its files "
                "closed; start again once it has finished"};
  }
  static TrackRecorderError writerThreadFailed(std::uint16_t trackId) {
    return {TrackRecorderErrorCase::writerThreadFailed,
            "Track " + std::to_string(trackId) +
                " cannot start recording: the writer of its current take failed; stop the track "
                "to close its files, then start again"};
  }
  static TrackRecorderError stoppedWhileStarting(std::uint16_t trackId) {
    return {TrackRecorderErrorCase::stoppedWhileStarting,
            "Track " + std::to_string(trackId) +
                " did not start recording: it was stopped while its files were being opened; start "
                "again to record"};
  }

 private:
  using TypedError::TypedError;
};

}  // namespace zx4
