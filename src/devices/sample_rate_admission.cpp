/*
 * Checks a requested rate against what each device reports. SampleRateSupport::probe collects a
 * device's name and ranges, and admit goes through these in order and throws at the first device
 * that cannot run the rate. The hardware is read only in probe; admit works on the collected
 * values alone.
 */
#include "devices/sample_rate_admission.hpp"

#include "common/logging/log.hpp"
#include "devices/audio_engine_error.hpp"
#include "devices/device_query_helper.hpp"
#include "devices/whole_number.hpp"

namespace zx4 {
namespace {

bool accepts(const SampleRateSupport& device, double rate) {
  if (device.ranges.empty()) return true;
  for (const auto& range : device.ranges) {
    if (range.minimum <= rate && rate <= range.maximum) return true;
  }
  return false;
}

// Ranges of 44100 to 44100 and 48000 to 96000 give "44100, 48000-96000"; a range with equal bounds
// prints as a single rate.
std::string rangeList(const std::vector<SampleRateRange>& ranges) {
  std::string list;
  for (const auto& range : ranges) {
    if (!list.empty()) list += ", ";
    list += wholeText(range.minimum);
    if (range.minimum != range.maximum) list += "-" + wholeText(range.maximum);
  }
  return list;
}

std::string label(const SampleRateSupport& device) {
  return device.name ? *device.name : "device " + std::to_string(device.deviceID);
}

}  // namespace

SampleRateSupport SampleRateSupport::probe(platform::AudioHardware& hardware, std::uint32_t deviceID,
                                           std::optional<std::string> name) {
  SampleRateSupport support;
  support.deviceID = deviceID;
  support.name = name ? std::move(name) : DeviceQueryHelper::getDeviceName(hardware, deviceID);
  for (const auto& range : DeviceQueryHelper::getSupportedSampleRates(hardware, deviceID)) {
    support.ranges.push_back({range.minimum, range.maximum});
  }
  return support;
}

void SampleRateAdmission::admit(double sampleRate, const std::vector<SampleRateSupport>& supports) {
  // Written as a negation because comparisons with NaN are false: `sampleRate <= 0.0` would let
  // NaN through to the range checks.
  if (!(sampleRate > 0.0)) return;
  for (const auto& device : supports) {
    if (accepts(device, sampleRate)) continue;
    const std::string ranges = rangeList(device.ranges);
    // With a single device the ranges speak for themselves; with two or more, the device's label
    // goes in front to show which one refused.
    const std::string supported = supports.size() < 2 ? ranges : label(device) + ": " + ranges;
    Log::audio().error("Sample rate not supported by device",
                       {{"requested", wholeText(sampleRate)},
                        {"supported", ranges},
                        {"deviceId", device.deviceID},
                        {"device", label(device)}});
    throw AudioEngineError::sampleRateNotSupported(sampleRate, supported);
  }
}

}  // namespace zx4
