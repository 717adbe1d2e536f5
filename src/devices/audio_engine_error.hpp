/*
 * Carries a failure of the audio path as a case, a finished sentence and the platform status. The
 * static factories are the way to create one, because the constructor is private. The case selects
 * the HTTP status, while the number stays available to callers through status() whatever the
 * sentence says.
 */
#pragma once
// The engine's errors on the audio hardware path. what() is the sentence the
// operator sees; statuses are the platform's, in signed decimal.

#include <cstdint>
#include <string>

#include "common/typed_error.hpp"
#include "devices/whole_number.hpp"

namespace zx4 {

enum class AudioEngineErrorCase {
  instanceCreationFailed,
  propertyError,
  initializationFailed,
  startFailed,
  sampleRateNotSupported,
  componentNotFound,
  microphonePermissionDenied,
};

class AudioEngineError : public TypedError<AudioEngineErrorCase> {
 public:
  HTTPStatus httpStatus() const noexcept override {
    switch (kind()) {
      case AudioEngineErrorCase::sampleRateNotSupported: return HTTPStatuses::badRequest;
      case AudioEngineErrorCase::microphonePermissionDenied: return HTTPStatuses::forbidden;
      // The remaining cases are failures on the host's side, so they share a 500, and a case added
      // later gets the same unless it is listed above.
      default: return HTTPStatuses::internalServerError;
    }
  }

  static AudioEngineError instanceCreationFailed(std::int32_t status) {
    return {AudioEngineErrorCase::instanceCreationFailed,
            "Failed to create audio unit instance: " + std::to_string(status), status};
  }
  static AudioEngineError propertyError(std::int32_t status, const std::string& name) {
    return {AudioEngineErrorCase::propertyError,
            "Failed to set property '" + name + "': " + std::to_string(status), status};
  }
  static AudioEngineError initializationFailed(std::int32_t status) {
    return {AudioEngineErrorCase::initializationFailed,
            "Failed to initialize audio unit: " + std::to_string(status), status};
  }
  // `refusal`: what the audio server refused, in words, when it said; the
  // sentence is then those words alone, and the status stays in status().
  static AudioEngineError startFailed(std::int32_t status, const std::string& refusal = {}) {
    if (refusal.empty()) {
      return {AudioEngineErrorCase::startFailed, "Failed to start audio unit: " + std::to_string(status), status};
    }
    // The refusal takes the place of the number after the fixed prefix, so status() is then the
    // one place to find the platform's code.
    return {AudioEngineErrorCase::startFailed, "Failed to start audio unit: " + refusal, status};
  }
  // No platform call stands behind this case, so its status is 0. The requested rate is printed
  // through wholeText, and `supported` is inserted as given, so the caller formats that list.
  static AudioEngineError sampleRateNotSupported(double requested, const std::string& supported) {
    return {AudioEngineErrorCase::sampleRateNotSupported,
            "Sample rate " + wholeText(requested) + " Hz not supported by device. Supported: " + supported, 0};
  }
  static AudioEngineError componentNotFound() {
    return {AudioEngineErrorCase::componentNotFound, "Audio component not found", 0};
  }
  static AudioEngineError microphonePermissionDenied() {
    return {AudioEngineErrorCase::microphonePermissionDenied,
            "Microphone permission denied. Please allow microphone access for the user that runs zx4 "
            "(membership of the audio group)",
            0};
  }

  std::int32_t status() const { return status_; }

 private:
  // Not explicit, because the factories return braced lists that convert through this constructor.
  AudioEngineError(AudioEngineErrorCase kind, const std::string& message, std::int32_t status)
      : TypedError(kind, message), status_(status) {}

  // 0 for the cases that do not come from a platform status: unsupported rate, missing component
  // and denied permission.
  std::int32_t status_ = 0;
};

}  // namespace zx4
