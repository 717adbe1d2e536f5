#pragma once
// What a write of the wanted audio configuration may ask for: a rate that is
// a finite number the devices offer, a buffer size within each device's
// range, and two devices the device plan can join. A refused write saves
// nothing, so the next start never meets a configuration that no device can
// run.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/typed_error.hpp"

namespace zx4 {

namespace platform {
class AudioHardware;
}

enum class WantedConfigurationErrorCase { sampleRateNotFinite, bufferSizeOutOfRange };

// Answered 400; what() is the operator's sentence.
class WantedConfigurationError : public TypedError<WantedConfigurationErrorCase> {
 public:
  HTTPStatus httpStatus() const noexcept override { return HTTPStatuses::badRequest; }

  static WantedConfigurationError sampleRateNotFinite();
  static WantedConfigurationError bufferSizeOutOfRange(std::uint32_t requested, const std::string& device,
                                                       const std::string& range);

 private:
  using TypedError::TypedError;
};

namespace WantedConfigurationAdmission {

// The devices the configuration names (a UID not on this machine names
// none), or the system's default device of a direction it leaves open;
// each once.
std::vector<std::uint32_t> devicesOf(platform::AudioHardware& hardware, const std::optional<std::string>& inputUID,
                                     const std::optional<std::string>& outputUID);

// Returns when the values may be saved. A rate of 0 or less and a buffer
// size of 0 mean "keep the stored value" and pass; a device that reports no
// range never refuses. Throws WantedConfigurationError, or
// AudioEngineError::sampleRateNotSupported naming the first refusing device.
void admit(platform::AudioHardware& hardware, std::optional<double> sampleRate, std::optional<std::uint32_t> bufferSize,
           const std::vector<std::uint32_t>& devices);

// Returns when the start would find a device plan for the two devices (one
// of them absent or not on this machine refuses nothing: the start uses the
// other). Throws the plan's AggregateDeviceError, whose sentence says why.
void admitPairing(platform::AudioHardware& hardware, const std::optional<std::string>& inputUID,
                  const std::optional<std::string>& outputUID);

}  // namespace WantedConfigurationAdmission
}  // namespace zx4
