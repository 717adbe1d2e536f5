#include "engine/channel_layout.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "devices/device_query_helper.hpp"

namespace zx4 {

namespace {

std::uint32_t inputsOf(std::uint32_t device) {
  return device == 0 ? 0 : DeviceQueryHelper::getChannelCount(device, platform::Scope::input);
}

std::uint32_t outputsOf(std::uint32_t device) {
  return device == 0 ? 0 : DeviceQueryHelper::getChannelCount(device, platform::Scope::output);
}

// The inputs of the sub-devices that precede `input` in the aggregate's
// order; none when the aggregate does not list it.
std::optional<std::uint32_t> inputsBefore(std::uint32_t aggregate, std::uint32_t input) {
  const auto subDevices = DeviceQueryHelper::getAggregateSubDeviceUIDs(aggregate);
  const auto inputUID = DeviceQueryHelper::getDeviceUID(input);
  if (!subDevices || !inputUID) return std::nullopt;
  const auto position = std::find(subDevices->begin(), subDevices->end(), *inputUID);
  if (position == subDevices->end()) return std::nullopt;
  std::uint64_t skipped = 0;
  for (auto uid = subDevices->begin(); uid != position; ++uid) {
    if (const auto device = DeviceQueryHelper::findDeviceByUID(*uid)) skipped += inputsOf(*device);
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(skipped, UINT32_MAX));
}

ChannelLayout ofPrivateAggregate(std::uint32_t input, std::uint32_t output) {
  return {inputsOf(input), outputsOf(output), inputsOf(output), input, output};
}

ChannelLayout ofRunDevice(std::uint32_t requestedInput, std::uint32_t requestedOutput,
                          std::uint32_t runDevice) {
  const std::uint32_t outputDevice = requestedOutput != 0 ? requestedOutput : runDevice;
  const bool inputIsInside = requestedInput != 0 && requestedInput != runDevice;
  if (inputIsInside) {
    if (const auto offset = inputsBefore(runDevice, requestedInput)) {
      return {inputsOf(requestedInput), outputsOf(outputDevice), *offset, requestedInput,
              outputDevice};
    }
  }
  return {inputsOf(runDevice), outputsOf(outputDevice), 0, runDevice, outputDevice};
}

}  // namespace

ChannelLayout channelLayoutFor(std::uint32_t requestedInput, std::uint32_t requestedOutput,
                               std::uint32_t runDevice, bool privateAggregate) {
  if (privateAggregate) return ofPrivateAggregate(requestedInput, requestedOutput);
  return ofRunDevice(requestedInput, requestedOutput, runDevice);
}

}  // namespace zx4
