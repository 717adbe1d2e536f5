/*
 * Formats one device record as the listing text, with the direction tag taken from the channel
 * counts and the rate reduced to whole hertz.
 */
#include "devices/audio_device.hpp"

#include <cmath>

#include "devices/whole_number.hpp"

namespace zx4 {
namespace {

std::string directionTag(const AudioDevice& device) {
  // Both directions are tested first, because a device with 2 in and 2 out would also pass the
  // input test below.
  if (device.inputChannelCount >= 1 && device.outputChannelCount >= 1) return "[IN/OUT]";
  if (device.inputChannelCount >= 1) return "[IN]";
  return "[OUT]";
}

}  // namespace

// NaN and infinity have no integer part, so they are turned into 0 before wholePart sees them.
std::int64_t wholeHertz(double rate) { return std::isfinite(rate) ? wholePart(rate) : 0; }

std::string AudioDevice::description() const {
  return directionTag(*this) + " " + name + "\n  ID: " + std::to_string(id) + " | UID: " + uid +
         "\n  Manufacturer: " + manufacturer + "\n  Channels: " +
         std::to_string(inputChannelCount) + " in / " + std::to_string(outputChannelCount) +
         " out\n  Sample Rate: " + std::to_string(wholeHertz(sampleRate)) + " Hz";
}

}  // namespace zx4
