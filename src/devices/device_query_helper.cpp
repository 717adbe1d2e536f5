/*
 * Answers single questions about audio devices by reading one property, or a few, from the
 * hardware layer. Most questions go through readValue, which turns a failed read into an empty
 * optional, and some first check the property's presence or data size. Nothing is cached between
 * calls, so each answer reflects the hardware at that moment and two answers may disagree if a
 * device changes in between.
 */
#include "devices/device_query_helper.hpp"

#include <numeric>

#include "platform/audio_hardware.hpp"

namespace zx4::DeviceQueryHelper {
namespace {

using platform::PropertyAddress;
namespace Selector = platform::Selector;

// Gives only the selector, leaving the address's other fields at their defaults; questions about
// one scope or channel build the full address themselves.
PropertyAddress global(platform::PropertySelector selector) { return {selector}; }

// The data size, or none when it cannot be read.
std::optional<std::uint32_t> dataSize(platform::AudioHardware& hardware, std::uint32_t object,
                                      const PropertyAddress& address) {
  std::uint32_t size = 0;
  if (hardware.getPropertyDataSize(object, address, size) != platform::kStatusOk) {
    return std::nullopt;
  }
  return size;
}

// Drops the status code, so callers can tell that a read failed but not why. The result is not
// const, which lets strings and lists be moved out instead of copied.
template <typename T>
std::optional<T> readValue(platform::AudioHardware& hardware, std::uint32_t object, const PropertyAddress& address) {
  auto result = hardware.read<T>(object, address);
  if (!result.succeeded()) return std::nullopt;
  return std::move(result.value);
}

// The size serves only as a first test that the list is readable; the value read does not use it.
std::optional<std::vector<std::uint32_t>> systemDeviceIDs(platform::AudioHardware& hardware) {
  const auto size = dataSize(hardware, platform::kSystemObject, global(Selector::devices));
  if (!size) return std::nullopt;
  return readValue<std::vector<std::uint32_t>>(hardware, platform::kSystemObject, global(Selector::devices));
}

bool hasProperty(platform::AudioHardware& hardware, std::uint32_t deviceID, platform::PropertySelector selector) {
  return hardware.hasProperty(deviceID, global(selector));
}

}  // namespace

// Adds up the channels of the buffers in that scope: buffers of 2, 2 and 4 channels give 8. A
// result of 0 can mean no streams or a failed read.
std::uint32_t getChannelCount(platform::AudioHardware& hardware, std::uint32_t deviceID, std::uint32_t scope) {
  const PropertyAddress address{Selector::streamConfiguration, scope, platform::kElementMain};
  const auto size = dataSize(hardware, deviceID, address);
  if (!size || *size == 0) return 0;
  const auto layout = readValue<platform::StreamConfiguration>(hardware, deviceID, address);
  if (!layout) return 0;
  return std::accumulate(layout->bufferChannels.begin(), layout->bufferChannels.end(), 0u);
}

// Asks each device for its UID in turn until one matches, so the cost grows with the number of
// devices.
std::optional<std::uint32_t> findDeviceByUID(platform::AudioHardware& hardware, const std::string& uid) {
  const auto ids = systemDeviceIDs(hardware);
  if (!ids) return std::nullopt;
  for (const std::uint32_t id : *ids) {
    // An absent optional never equals a string, so a device whose UID cannot be read is passed
    // over, even when an empty uid is sought.
    if (getDeviceUID(hardware, id) == uid) return id;
  }
  return std::nullopt;
}

std::optional<std::string> getDeviceUID(platform::AudioHardware& hardware, std::uint32_t deviceID) {
  return readValue<std::string>(hardware, deviceID, global(Selector::deviceUID));
}

std::optional<std::string> getDeviceName(platform::AudioHardware& hardware, std::uint32_t deviceID) {
  auto name = readValue<std::string>(hardware, deviceID, global(Selector::name));
  if (name && name->empty()) return std::nullopt;
  return name;
}

// A device without the sub-device property, a failed read and an empty list all give the same
// absent answer, so a returned list has at least one entry.
std::optional<std::vector<std::string>> getAggregateSubDeviceUIDs(platform::AudioHardware& hardware,
                                                                  std::uint32_t deviceID) {
  if (!hasProperty(hardware, deviceID, Selector::fullSubDeviceList)) return std::nullopt;
  auto uids = readValue<std::vector<std::string>>(hardware, deviceID, global(Selector::fullSubDeviceList));
  if (uids && uids->empty()) return std::nullopt;
  return uids;
}

std::vector<platform::ValueRange> getSupportedSampleRates(platform::AudioHardware& hardware,
                                                          std::uint32_t deviceID) {
  const auto address = global(Selector::availableNominalSampleRates);
  const auto size = dataSize(hardware, deviceID, address);
  // A failed or zero size gives an empty list without reading the value, so empty does not prove
  // that the device supports no rates.
  if (!size || *size == 0) return {};
  return readValue<std::vector<platform::ValueRange>>(hardware, deviceID, address).value_or(
      std::vector<platform::ValueRange>{});
}

// Counts from the data size alone, without reading the ids. Each id takes 4 bytes, so 12 bytes
// mean 3 active sub-devices. A size of 0 gives 0, which differs from the absent answer for a
// missing property.
std::optional<int> getActiveSubDeviceCount(platform::AudioHardware& hardware, std::uint32_t deviceID) {
  if (!hasProperty(hardware, deviceID, Selector::activeSubDeviceList)) return std::nullopt;
  const auto size = dataSize(hardware, deviceID, global(Selector::activeSubDeviceList));
  if (!size) return std::nullopt;
  return static_cast<int>(*size / 4);
}

std::optional<platform::PlistDictionary> getAggregateComposition(platform::AudioHardware& hardware,
                                                                 std::uint32_t deviceID) {
  if (!hasProperty(hardware, deviceID, Selector::composition)) return std::nullopt;
  return readValue<platform::PlistDictionary>(hardware, deviceID, global(Selector::composition));
}

std::optional<std::uint32_t> getDefaultDevice(platform::AudioHardware& hardware, std::uint32_t selector) {
  const auto device = readValue<std::uint32_t>(hardware, platform::kSystemObject, global(selector));
  if (!device || *device == platform::kUnknownObject) return std::nullopt;
  return device;
}

std::map<std::uint32_t, std::string> getAllChannelNames(platform::AudioHardware& hardware, std::uint32_t deviceID,
                                                        std::uint32_t scope,
                                                        std::uint32_t channelCount) {
  std::map<std::uint32_t, std::string> names;
  for (std::uint32_t channel = 0; channel < channelCount; ++channel) {
    // Hardware elements count from 1 for channels while the map's keys count from 0: channel 0
    // asks element 1, and its name is stored under 0.
    const PropertyAddress address{Selector::elementName, scope, channel + 1};
    if (!hardware.hasProperty(deviceID, address)) continue;
    auto name = readValue<std::string>(hardware, deviceID, address);
    if (name && !name->empty()) names.emplace(channel, std::move(*name));
  }
  return names;
}

}  // namespace zx4::DeviceQueryHelper
