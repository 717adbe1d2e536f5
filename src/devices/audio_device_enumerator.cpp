/*
 * Builds the device list in two stages: fetch the system's device ids, then read each id into a
 * full record through the property and channel queries. A failure in the first stage ends the call
 * with an exception, while an AudioDeviceError in the second costs only the device concerned. No
 * results are kept between calls, so each listing reflects the hardware at that moment.
 */
#include "devices/audio_device_enumerator.hpp"

#include <algorithm>

#include "common/logging/log.hpp"
#include "devices/audio_constants.hpp"
#include "devices/audio_device_error.hpp"
#include "devices/device_query_helper.hpp"
#include "platform/audio_hardware.hpp"

namespace zx4 {
namespace {

using platform::PropertyAddress;
namespace Selector = platform::Selector;

// A string property that must be there: a failing read, or a success that
// delivers no string (status 0), fails the device.
std::string requiredString(platform::AudioHardware& hardware, std::uint32_t deviceID,
                           platform::PropertySelector selector) {
  const auto read = hardware.read<std::string>(deviceID, PropertyAddress{selector});
  if (read.status != platform::kStatusOk) throw AudioDeviceError::propertyQueryFailed(read.status);
  if (!read.value) throw AudioDeviceError::propertyQueryFailed(0);
  return *read.value;
}

// Follows the same rule as requiredString: a failed read reports its own status, and a successful
// read without a value reports status 0.
double requiredNominalRate(platform::AudioHardware& hardware, std::uint32_t deviceID) {
  const auto read = hardware.read<double>(deviceID, PropertyAddress{Selector::nominalSampleRate});
  if (read.status != platform::kStatusOk) throw AudioDeviceError::propertyQueryFailed(read.status);
  if (!read.value) throw AudioDeviceError::propertyQueryFailed(0);
  return *read.value;
}

}  // namespace

std::vector<std::uint32_t> AudioDeviceEnumerator::getDeviceIDs() const {
  const PropertyAddress address{Selector::devices};
  std::uint32_t size = 0;
  // The size is asked for separately because it limits the id count further down.
  if (const auto status = hardware_.getPropertyDataSize(platform::kSystemObject, address, size);
      status != platform::kStatusOk) {
    throw AudioDeviceError::propertyQueryFailed(status);
  }
  const auto read = hardware_.read<std::vector<std::uint32_t>>(platform::kSystemObject, address);
  if (read.status != platform::kStatusOk) throw AudioDeviceError::propertyQueryFailed(read.status);
  auto ids = read.value.value_or(std::vector<std::uint32_t>{});
  // Each id takes 4 bytes, so a size of 12 allows 3 ids; if the later read delivers 4, the last is
  // dropped. Taking the smaller count also keeps resize from padding a shorter read with ids of 0.
  ids.resize(std::min<std::size_t>(ids.size(), size / 4));
  return ids;
}

std::vector<AudioDevice> AudioDeviceEnumerator::listAllDevices() const {
  const auto ids = getDeviceIDs();
  if (ids.empty()) throw AudioDeviceError::noDevicesFound();
  std::vector<AudioDevice> devices;
  for (const std::uint32_t id : ids) {
    // The try sits inside the loop so that one unreadable device does not end the listing. If
    // every device fails this way, the result is an empty vector, not noDevicesFound, which covers
    // only an empty id list.
    try {
      devices.push_back(readDevice(id));
    } catch (const AudioDeviceError& error) {
      Log::devices().warning("Could not get info for device",
                             {{"deviceId", id}, {"error", error.what()}});
    }
  }
  return devices;
}

AudioDevice AudioDeviceEnumerator::readDevice(std::uint32_t deviceID) const {
  AudioDevice device;
  device.id = deviceID;
  device.name = requiredString(hardware_, deviceID, Selector::name);
  device.manufacturer = requiredString(hardware_, deviceID, Selector::manufacturer);
  device.uid = requiredString(hardware_, deviceID, Selector::deviceUID);
  device.inputChannelCount =
      static_cast<int>(DeviceQueryHelper::getChannelCount(hardware_, deviceID, platform::Scope::input));
  device.outputChannelCount =
      static_cast<int>(DeviceQueryHelper::getChannelCount(hardware_, deviceID, platform::Scope::output));
  device.sampleRate = requiredNominalRate(hardware_, deviceID);
  device.supportedSampleRates = getSupportedSampleRates(deviceID);
  return device;
}

std::vector<double> AudioDeviceEnumerator::getSupportedSampleRates(std::uint32_t deviceID) const {
  const auto ranges = DeviceQueryHelper::getSupportedSampleRates(hardware_, deviceID);
  std::vector<double> rates;
  for (const double rate : Constants::Audio::supportedSampleRates) {
    for (const auto& range : ranges) {
      // Both bounds are inclusive, so a range with equal ends still matches its one rate. A range
      // of 44100 to 96000 yields 44100, 48000, 88200 and 96000.
      if (range.minimum <= rate && rate <= range.maximum) {
        rates.push_back(rate);
        // Stopping at the first matching range keeps a rate from being listed twice when ranges
        // overlap.
        break;
      }
    }
  }
  return rates;
}

}  // namespace zx4
