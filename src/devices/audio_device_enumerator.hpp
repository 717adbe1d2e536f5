#pragma once
// The machine's device list as AudioDevice records, for the "--devices"
// listing and the device route. Every call reads the hardware it was given.

#include <cstdint>
#include <vector>

#include "devices/audio_device.hpp"

namespace zx4 {

namespace platform {
class AudioHardware;
}

class AudioDeviceEnumerator {
 public:
  explicit AudioDeviceEnumerator(platform::AudioHardware& hardware) : hardware_(hardware) {}

  // Every device in system order. A device whose name, manufacturer, UID or
  // nominal rate cannot be read is left out with a warning. Throws
  // AudioDeviceError when the list cannot be read or is empty.
  std::vector<AudioDevice> listAllDevices() const;
  std::vector<std::uint32_t> getDeviceIDs() const;
  // The standard rates (Constants::Audio::supportedSampleRates) that fall in
  // one of the device's ranges, in the standard order.
  std::vector<double> getSupportedSampleRates(std::uint32_t deviceID) const;

 private:
  AudioDevice readDevice(std::uint32_t deviceID) const;

  platform::AudioHardware& hardware_;
};

}  // namespace zx4
