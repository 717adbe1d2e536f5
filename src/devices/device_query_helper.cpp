#include "devices/device_query_helper.hpp"

#include <numeric>

#include "platform/audio_hardware.hpp"

namespace zx4::DeviceQueryHelper {
namespace {

using platform::PropertyAddress;
namespace Selector = platform::Selector;

PropertyAddress global(platform::PropertySelector selector) { return {selector}; }

// The data size, or none when it cannot be read.
std::optional<std::uint32_t> dataSize(std::uint32_t object, const PropertyAddress& address) {
  std::uint32_t size = 0;
  if (platform::audioHardware().getPropertyDataSize(object, address, size) != platform::kStatusOk) {
    return std::nullopt;
  }
  return size;
}

template <typename T>
std::optional<T> readValue(std::uint32_t object, const PropertyAddress& address) {
  auto result = platform::audioHardware().read<T>(object, address);
  if (!result.succeeded()) return std::nullopt;
  return std::move(result.value);
}

std::optional<std::vector<std::uint32_t>> systemDeviceIDs() {
  const auto size = dataSize(platform::kSystemObject, global(Selector::devices));
  if (!size) return std::nullopt;
  return readValue<std::vector<std::uint32_t>>(platform::kSystemObject, global(Selector::devices));
}

bool hasProperty(std::uint32_t deviceID, platform::PropertySelector selector) {
  return platform::audioHardware().hasProperty(deviceID, global(selector));
}

}  // namespace

std::uint32_t getChannelCount(std::uint32_t deviceID, std::uint32_t scope) {
  const PropertyAddress address{Selector::streamConfiguration, scope, platform::kElementMain};
  const auto size = dataSize(deviceID, address);
  if (!size || *size == 0) return 0;
  const auto layout = readValue<platform::StreamConfiguration>(deviceID, address);
  if (!layout) return 0;
  return std::accumulate(layout->bufferChannels.begin(), layout->bufferChannels.end(), 0u);
}

std::optional<std::uint32_t> findDeviceByUID(const std::string& uid) {
  const auto ids = systemDeviceIDs();
  if (!ids) return std::nullopt;
  for (const std::uint32_t id : *ids) {
    if (getDeviceUID(id) == uid) return id;
  }
  return std::nullopt;
}

std::optional<std::string> getDeviceUID(std::uint32_t deviceID) {
  return readValue<std::string>(deviceID, global(Selector::deviceUID));
}

std::optional<std::string> getDeviceName(std::uint32_t deviceID) {
  auto name = readValue<std::string>(deviceID, global(Selector::name));
  if (name && name->empty()) return std::nullopt;
  return name;
}

std::optional<std::vector<std::string>> getAggregateSubDeviceUIDs(std::uint32_t deviceID) {
  if (!hasProperty(deviceID, Selector::fullSubDeviceList)) return std::nullopt;
  auto uids = readValue<std::vector<std::string>>(deviceID, global(Selector::fullSubDeviceList));
  if (uids && uids->empty()) return std::nullopt;
  return uids;
}

std::vector<platform::ValueRange> getSupportedSampleRates(std::uint32_t deviceID) {
  const auto address = global(Selector::availableNominalSampleRates);
  const auto size = dataSize(deviceID, address);
  if (!size || *size == 0) return {};
  return readValue<std::vector<platform::ValueRange>>(deviceID, address).value_or(
      std::vector<platform::ValueRange>{});
}

std::optional<int> getActiveSubDeviceCount(std::uint32_t deviceID) {
  if (!hasProperty(deviceID, Selector::activeSubDeviceList)) return std::nullopt;
  const auto size = dataSize(deviceID, global(Selector::activeSubDeviceList));
  if (!size) return std::nullopt;
  return static_cast<int>(*size / 4);
}

std::optional<platform::PlistDictionary> getAggregateComposition(std::uint32_t deviceID) {
  if (!hasProperty(deviceID, Selector::composition)) return std::nullopt;
  return readValue<platform::PlistDictionary>(deviceID, global(Selector::composition));
}

std::optional<std::uint32_t> getDefaultDevice(std::uint32_t selector) {
  const auto device = readValue<std::uint32_t>(platform::kSystemObject, global(selector));
  if (!device || *device == platform::kUnknownObject) return std::nullopt;
  return device;
}

std::map<std::uint32_t, std::string> getAllChannelNames(std::uint32_t deviceID,
                                                        std::uint32_t scope,
                                                        std::uint32_t channelCount) {
  std::map<std::uint32_t, std::string> names;
  for (std::uint32_t channel = 0; channel < channelCount; ++channel) {
    const PropertyAddress address{Selector::elementName, scope, channel + 1};
    if (!platform::audioHardware().hasProperty(deviceID, address)) continue;
    auto name = readValue<std::string>(deviceID, address);
    if (name && !name->empty()) names.emplace(channel, std::move(*name));
  }
  return names;
}

}  // namespace zx4::DeviceQueryHelper
