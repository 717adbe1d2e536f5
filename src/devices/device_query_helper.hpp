#pragma once
// Single-property questions about devices, asked of the audio hardware layer
// the caller hands in.
// None throws or logs: a failing call gives 0, nothing or an empty answer.
// Each is a short blocking call; none is for the audio thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/hal_types.hpp"

namespace zx4::platform {
class AudioHardware;
}

namespace zx4::DeviceQueryHelper {

// Total channels of the device's streams in `scope` (input or output).
std::uint32_t getChannelCount(platform::AudioHardware& hardware, std::uint32_t deviceID, std::uint32_t scope);
// The first device in system order whose UID equals `uid`.
std::optional<std::uint32_t> findDeviceByUID(platform::AudioHardware& hardware, const std::string& uid);
std::optional<std::string> getDeviceUID(platform::AudioHardware& hardware, std::uint32_t deviceID);
// An empty name counts as absent.
std::optional<std::string> getDeviceName(platform::AudioHardware& hardware, std::uint32_t deviceID);
// Every sub-device UID of an aggregate in its order; none when the device is
// not an aggregate or the list is empty.
std::optional<std::vector<std::string>> getAggregateSubDeviceUIDs(platform::AudioHardware& hardware,
                                                                  std::uint32_t deviceID);
// The available nominal rate ranges as the device reports them.
std::vector<platform::ValueRange> getSupportedSampleRates(platform::AudioHardware& hardware,
                                                          std::uint32_t deviceID);
std::optional<int> getActiveSubDeviceCount(platform::AudioHardware& hardware, std::uint32_t deviceID);
std::optional<platform::PlistDictionary> getAggregateComposition(platform::AudioHardware& hardware,
                                                                 std::uint32_t deviceID);
// The system default for the default-input or default-output selector; none
// when the system answers 0.
std::optional<std::uint32_t> getDefaultDevice(platform::AudioHardware& hardware, std::uint32_t selector);
// 0-based channel index to name; channels without a readable, non-empty name
// are absent.
std::map<std::uint32_t, std::string> getAllChannelNames(platform::AudioHardware& hardware, std::uint32_t deviceID,
                                                        std::uint32_t scope, std::uint32_t channelCount);

}  // namespace zx4::DeviceQueryHelper
