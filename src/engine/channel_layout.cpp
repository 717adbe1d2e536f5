/*
 * Works out a run's input and output channel counts, the offset at which the input's channels
 * begin, and the devices they belong to. A private aggregate is laid out from the two requested
 * devices; otherwise the run device is asked, which may itself be an aggregate holding the
 * requested input. Device 0 means none and counts as zero channels without a query.
 */
#include "engine/channel_layout.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "devices/device_query_helper.hpp"

namespace zx4 {

namespace {

std::uint32_t inputsOf(platform::AudioHardware& hardware, std::uint32_t device) {
  return device == 0 ? 0 : DeviceQueryHelper::getChannelCount(hardware, device, platform::Scope::input);
}

std::uint32_t outputsOf(platform::AudioHardware& hardware, std::uint32_t device) {
  return device == 0 ? 0 : DeviceQueryHelper::getChannelCount(hardware, device, platform::Scope::output);
}

// The inputs of the sub-devices that precede `input` in the aggregate's
// order; none when the aggregate does not list it.
std::optional<std::uint32_t> inputsBefore(platform::AudioHardware& hardware, std::uint32_t aggregate,
                                          std::uint32_t input) {
  const auto subDevices = DeviceQueryHelper::getAggregateSubDeviceUIDs(hardware, aggregate);
  const auto inputUID = DeviceQueryHelper::getDeviceUID(hardware, input);
  // A failed lookup gives the same answer as an unlisted input, so the caller falls back to the
  // run device as a whole.
  if (!subDevices || !inputUID) return std::nullopt;
  const auto position = std::find(subDevices->begin(), subDevices->end(), *inputUID);
  if (position == subDevices->end()) return std::nullopt;
  std::uint64_t skipped = 0;
  for (auto uid = subDevices->begin(); uid != position; ++uid) {
    // A listed sub-device that cannot be found adds nothing. With 2 and 8 inputs ahead of the
    // wanted device, the offset is 10.
    if (const auto device = DeviceQueryHelper::findDeviceByUID(hardware, *uid)) skipped += inputsOf(hardware, *device);
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(skipped, UINT32_MAX));
}

ChannelLayout ofPrivateAggregate(platform::AudioHardware& hardware, std::uint32_t input, std::uint32_t output) {
  // The offset is the output device's own input count: with 2 inputs there and 8 on the input
  // device, the latter's channels are 2 to 9, counted from zero.
  return {inputsOf(hardware, input), outputsOf(hardware, output), inputsOf(hardware, output), input, output};
}

ChannelLayout ofRunDevice(platform::AudioHardware& hardware, std::uint32_t requestedInput,
                          std::uint32_t requestedOutput, std::uint32_t runDevice) {
  const std::uint32_t outputDevice = requestedOutput != 0 ? requestedOutput : runDevice;
  // An input that is the run device itself, or none requested, needs no search and starts at
  // offset 0.
  const bool inputIsInside = requestedInput != 0 && requestedInput != runDevice;
  if (inputIsInside) {
    if (const auto offset = inputsBefore(hardware, runDevice, requestedInput)) {
      return {inputsOf(hardware, requestedInput), outputsOf(hardware, outputDevice), *offset, requestedInput,
              outputDevice};
    }
  }
  // Also reached when the requested input was not found inside: the run device then stands in as
  // the input, with all its channels.
  return {inputsOf(hardware, runDevice), outputsOf(hardware, outputDevice), 0, runDevice, outputDevice};
}

}  // namespace

ChannelLayout channelLayoutFor(platform::AudioHardware& hardware, std::uint32_t requestedInput,
                               std::uint32_t requestedOutput, std::uint32_t runDevice, bool privateAggregate) {
  if (privateAggregate) return ofPrivateAggregate(hardware, requestedInput, requestedOutput);
  return ofRunDevice(hardware, requestedInput, requestedOutput, runDevice);
}

}  // namespace zx4
