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
std::string requiredString(std::uint32_t deviceID, platform::PropertySelector selector) {
  const auto read = platform::audioHardware().read<std::string>(deviceID, PropertyAddress{selector});
  if (read.status != platform::kStatusOk) throw AudioDeviceError::propertyQueryFailed(read.status);
  if (!read.value) throw AudioDeviceError::propertyQueryFailed(0);
  return *read.value;
}

double requiredNominalRate(std::uint32_t deviceID) {
  const auto read =
      platform::audioHardware().read<double>(deviceID, PropertyAddress{Selector::nominalSampleRate});
  if (read.status != platform::kStatusOk) throw AudioDeviceError::propertyQueryFailed(read.status);
  if (!read.value) throw AudioDeviceError::propertyQueryFailed(0);
  return *read.value;
}

}  // namespace

std::vector<std::uint32_t> AudioDeviceEnumerator::getDeviceIDs() const {
  auto& hardware = platform::audioHardware();
  const PropertyAddress address{Selector::devices};
  std::uint32_t size = 0;
  if (const auto status = hardware.getPropertyDataSize(platform::kSystemObject, address, size);
      status != platform::kStatusOk) {
    throw AudioDeviceError::propertyQueryFailed(status);
  }
  const auto read = hardware.read<std::vector<std::uint32_t>>(platform::kSystemObject, address);
  if (read.status != platform::kStatusOk) throw AudioDeviceError::propertyQueryFailed(read.status);
  auto ids = read.value.value_or(std::vector<std::uint32_t>{});
  ids.resize(std::min<std::size_t>(ids.size(), size / 4));
  return ids;
}

std::vector<AudioDevice> AudioDeviceEnumerator::listAllDevices() const {
  const auto ids = getDeviceIDs();
  if (ids.empty()) throw AudioDeviceError::noDevicesFound();
  std::vector<AudioDevice> devices;
  for (const std::uint32_t id : ids) {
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
  device.name = requiredString(deviceID, Selector::name);
  device.manufacturer = requiredString(deviceID, Selector::manufacturer);
  device.uid = requiredString(deviceID, Selector::deviceUID);
  device.inputChannelCount =
      static_cast<int>(DeviceQueryHelper::getChannelCount(deviceID, platform::Scope::input));
  device.outputChannelCount =
      static_cast<int>(DeviceQueryHelper::getChannelCount(deviceID, platform::Scope::output));
  device.sampleRate = requiredNominalRate(deviceID);
  device.supportedSampleRates = getSupportedSampleRates(deviceID);
  return device;
}

std::vector<double> AudioDeviceEnumerator::getSupportedSampleRates(std::uint32_t deviceID) const {
  const auto ranges = DeviceQueryHelper::getSupportedSampleRates(deviceID);
  std::vector<double> rates;
  for (const double rate : Constants::Audio::supportedSampleRates) {
    for (const auto& range : ranges) {
      if (range.minimum <= rate && rate <= range.maximum) {
        rates.push_back(rate);
        break;
      }
    }
  }
  return rates;
}

}  // namespace zx4
