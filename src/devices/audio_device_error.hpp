/*
 * Pairs each failure of the device listing with a message and an HTTP status. Errors are made
 * through the static factories, since the constructor is private, which keeps the case and its
 * wording together.
 */
#pragma once
// The device listing's errors.

#include <cstdint>
#include <string>

#include "common/typed_error.hpp"

namespace zx4 {

enum class AudioDeviceErrorCase { propertyQueryFailed, invalidDevice, noDevicesFound };

class AudioDeviceError : public TypedError<AudioDeviceErrorCase> {
 public:
  HTTPStatus httpStatus() const noexcept override {
    // The cases are listed without a default, so compilers that check enum switches can point out
    // a newly added one; a failed property query leaves the switch and becomes a 500.
    switch (kind()) {
      case AudioDeviceErrorCase::invalidDevice: return HTTPStatuses::badRequest;
      case AudioDeviceErrorCase::noDevicesFound: return HTTPStatuses::notFound;
      case AudioDeviceErrorCase::propertyQueryFailed: break;
    }
    return HTTPStatuses::internalServerError;
  }

  // A status of 0 here means the read succeeded but delivered no value.
  static AudioDeviceError propertyQueryFailed(std::int32_t status) {
    return {AudioDeviceErrorCase::propertyQueryFailed,
            "Audio interface property query failed with status: " + std::to_string(status)};
  }
  static AudioDeviceError invalidDevice(std::uint32_t deviceID) {
    return {AudioDeviceErrorCase::invalidDevice,
            "Invalid audio device ID: " + std::to_string(deviceID)};
  }
  static AudioDeviceError noDevicesFound() {
    return {AudioDeviceErrorCase::noDevicesFound, "No audio devices found on this system"};
  }

 private:
  AudioDeviceError(AudioDeviceErrorCase kind, const std::string& message)
      : TypedError(kind, message) {}
};

}  // namespace zx4
