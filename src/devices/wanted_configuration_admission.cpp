/*
 * Decides whether a wanted audio configuration may be saved. devicesOf turns the two optional UIDs
 * into a list of device ids, which admit takes to check the rate and then the buffer size.
 * admitPairing stands apart: it takes the UIDs themselves and tries out the device plan. Refusals
 * leave as exceptions, and a normal return means nothing was refused.
 */
#include "devices/wanted_configuration_admission.hpp"

#include <algorithm>
#include <cmath>

#include "common/logging/log.hpp"
#include "devices/aggregate_device_error.hpp"
#include "devices/aggregate_plan.hpp"
#include "devices/device_query_helper.hpp"
#include "devices/sample_rate_admission.hpp"
#include "devices/whole_number.hpp"
#include "platform/audio_hardware.hpp"

namespace zx4 {
namespace {

namespace Selector = platform::Selector;

// Skips an absent device and one already listed, and keeps the order of first mention. One device
// used for both input and output is therefore checked once.
void addOnce(std::vector<std::uint32_t>& devices, std::optional<std::uint32_t> device) {
  if (!device || std::find(devices.begin(), devices.end(), *device) != devices.end()) return;
  devices.push_back(*device);
}

std::optional<std::uint32_t> deviceOf(platform::AudioHardware& hardware, const std::optional<std::string>& uid,
                                      std::uint32_t defaultSelector) {
  // A given UID that is not found does not fall back to the default device; the default is used
  // only when no UID is given.
  if (uid) return DeviceQueryHelper::findDeviceByUID(hardware, *uid);
  return DeviceQueryHelper::getDefaultDevice(hardware, defaultSelector);
}

std::string rangeText(const platform::ValueRange& range) {
  return wholeText(range.minimum) + "-" + wholeText(range.maximum);
}

std::string label(platform::AudioHardware& hardware, std::uint32_t deviceID) {
  const auto name = DeviceQueryHelper::getDeviceName(hardware, deviceID);
  return name ? "\"" + *name + "\"" : "device " + std::to_string(deviceID);
}

// A bound that is not a number refuses nothing.
bool outside(std::uint32_t frames, const platform::ValueRange& range) {
  // A double holds each 32-bit frame count exactly, so the comparison loses nothing. Both bounds
  // belong to the range: with 64-4096, the sizes 64 and 4096 pass and 32 is outside.
  const double size = frames;
  return size < range.minimum || range.maximum < size;
}

void admitBufferSize(platform::AudioHardware& hardware, std::uint32_t frames,
                     const std::vector<std::uint32_t>& devices) {
  for (const std::uint32_t device : devices) {
    const auto range = hardware.read<platform::ValueRange>(device, {Selector::bufferFrameSizeRange});
    // A device whose range cannot be read is passed over, so a failed read does not block the
    // save.
    if (!range.succeeded() || !outside(frames, *range.value)) continue;
    Log::settings().warning("Wanted buffer size outside the device's range",
                            {{"requested", frames}, {"range", rangeText(*range.value)}, {"deviceId", device}});
    // Leaves at the first device that refuses; devices later in the list are not read.
    throw WantedConfigurationError::bufferSizeOutOfRange(frames, label(hardware, device), rangeText(*range.value));
  }
}

}  // namespace

WantedConfigurationError WantedConfigurationError::sampleRateNotFinite() {
  return {WantedConfigurationErrorCase::sampleRateNotFinite,
          "The sample rate is not a finite number. Choose one of the rates the device offers."};
}

// `device` arrives already quoted or as "device 7", and `range` as "64-4096", so both go into the
// sentence unchanged.
WantedConfigurationError WantedConfigurationError::bufferSizeOutOfRange(std::uint32_t requested,
                                                                         const std::string& device,
                                                                         const std::string& range) {
  return {WantedConfigurationErrorCase::bufferSizeOutOfRange,
          "Buffer size " + std::to_string(requested) + " frames is outside what " + device + " offers (" + range +
              " frames). Choose a buffer size within that range."};
}

std::vector<std::uint32_t> WantedConfigurationAdmission::devicesOf(platform::AudioHardware& hardware,
                                                                   const std::optional<std::string>& inputUID,
                                                                   const std::optional<std::string>& outputUID) {
  std::vector<std::uint32_t> devices;
  // Input comes before output, and this order decides which device is named when both would
  // refuse.
  addOnce(devices, deviceOf(hardware, inputUID, Selector::defaultInputDevice));
  addOnce(devices, deviceOf(hardware, outputUID, Selector::defaultOutputDevice));
  return devices;
}

void WantedConfigurationAdmission::admit(platform::AudioHardware& hardware, std::optional<double> sampleRate,
                                         std::optional<std::uint32_t> bufferSize,
                                         const std::vector<std::uint32_t>& devices) {
  // Has to come before the positive check: NaN and negative infinity would fail that check and
  // pass as "keep the stored value", while positive infinity would go on to the devices.
  if (sampleRate && !std::isfinite(*sampleRate)) {
    Log::settings().warning("Wanted sample rate is not a finite number");
    throw WantedConfigurationError::sampleRateNotFinite();
  }
  if (sampleRate && *sampleRate > 0.0) {
    std::vector<SampleRateSupport> supports;
    // No name is given, so probe reads it from the device for the refusal text.
    for (const std::uint32_t device : devices) supports.push_back(SampleRateSupport::probe(hardware, device));
    SampleRateAdmission::admit(*sampleRate, supports);
  }
  // Reached only when the rate was accepted or left open, so a request with both values wrong
  // reports the rate.
  if (bufferSize && *bufferSize != 0) admitBufferSize(hardware, *bufferSize, devices);
}

void WantedConfigurationAdmission::admitPairing(platform::AudioHardware& hardware,
                                                const std::optional<std::string>& inputUID,
                                                const std::optional<std::string>& outputUID) {
  if (!inputUID || !outputUID) return;
  const auto input = DeviceQueryHelper::findDeviceByUID(hardware, *inputUID);
  const auto output = DeviceQueryHelper::findDeviceByUID(hardware, *outputUID);
  if (!input || !output) return;
  try {
    // The resulting plan is dropped; what counts is whether decide throws. Both topologies are
    // probed inside the try block, so an AggregateDeviceError from there would be logged as well.
    AggregatePlan::decide(DeviceTopology::probe(hardware, *input), DeviceTopology::probe(hardware, *output));
  } catch (const AggregateDeviceError& refusal) {
    Log::settings().warning("Wanted devices cannot be paired", {{"inputUID", *inputUID},
                                                                {"outputUID", *outputUID},
                                                                {"reason", refusal.what()}});
    // A bare throw passes on the original exception object, with its type and sentence intact.
    throw;
  }
}

}  // namespace zx4
