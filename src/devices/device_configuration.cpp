/*
 * Works out and applies the rate and buffer size of the device an output unit drives.
 * configureDevice obtains the device id and puts it on the unit; the remaining steps then work on
 * that id. prepareHardwareSettings settles the rate and records its findings in a HardwarePlan,
 * writeBufferSize sends the planned frames, and readBackHardwareSettings turns the same plan into
 * the final HardwareConfig. The plan is the only state carried between these steps, so they must
 * run in that order on one plan. A failed property write is logged rather than thrown, except when
 * setting the unit's device.
 */
#include "devices/device_configuration.hpp"

#include <cmath>
#include <optional>

#include "common/logging/log.hpp"
#include "devices/aggregate_device_error.hpp"
#include "devices/audio_engine_error.hpp"
#include "devices/sample_rate_admission.hpp"
#include "devices/whole_number.hpp"
#include "platform/audio_hardware.hpp"
#include "platform/audio_servers.hpp"

namespace zx4 {
namespace {

namespace Selector = platform::Selector;

// A buffer-size bound in whole frames: a bound that is not a number is
// ignored, others are truncated and kept within 0..4294967295.
std::optional<std::uint32_t> wholeFrames(double bound) {
  // NaN compares false with everything, so without this test it would pass both range checks below
  // and reach the cast, whose result is undefined for it.
  if (std::isnan(bound)) return std::nullopt;
  if (bound <= 0.0) return 0u;
  if (bound >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(bound);
}

// Returns the rate to work with: what the device reports after the write, or the requested rate
// when that cannot be read or is not above 0. A failed write only warns, because the read-back
// decides the result.
double configureSampleRate(platform::AudioHardware& hardware, std::uint32_t deviceID, bool isAggregate,
                           double requested) {
  if (isAggregate) {
    Log::audio().debug("Aggregate device: skipping SR set (sub-devices already configured)");
  } else {
    // Admission comes before the write, so a rate refused by an exception leaves the device's rate
    // as it was.
    SampleRateAdmission::admit(requested, {SampleRateSupport::probe(hardware, deviceID)});
    const auto status = hardware.setPropertyData(deviceID, {Selector::nominalSampleRate}, requested);
    if (status != platform::kStatusOk) {
      Log::audio().warning("Could not set hardware sample rate",
                           {{"requested", requested}, {"status", status}});
    }
  }
  const auto actual = hardware.read<double>(deviceID, {Selector::nominalSampleRate});
  // A difference of up to 1 Hz passes silently: 44099.5 for a requested 44100 is accepted, while
  // 48000 is logged as a mismatch. Either way the device's own figure is returned.
  if (actual.succeeded() && std::fabs(*actual.value - requested) > 1.0) {
    Log::audio().warning("Sample rate mismatch after set",
                         {{"requested", wholeText(requested)}, {"actual", wholeText(*actual.value)}});
  }
  const double effective = actual.succeeded() && *actual.value > 0.0 ? *actual.value : requested;
  Log::audio().info("Sample rate configured",
                    {{"requested", wholeText(requested)}, {"effective", wholeText(effective)}});
  return effective;
}

// Fits the request into the device's reported range. With a range of 64 to 4096, a request for 32
// gives 64, 8192 gives 4096 and 256 stays 256. If the range cannot be read, the request goes
// through unchanged.
std::uint32_t clampedBufferSize(platform::AudioHardware& hardware, std::uint32_t deviceID, std::uint32_t requested) {
  const auto range = hardware.read<platform::ValueRange>(deviceID, {Selector::bufferFrameSizeRange});
  if (!range.succeeded()) return requested;
  const auto minimum = wholeFrames(range.value->minimum);
  const auto maximum = wholeFrames(range.value->maximum);
  if (minimum && requested < *minimum) {
    Log::audio().warning("Buffer size below minimum, clamping",
                         {{"requested", requested}, {"min", *minimum}});
    return *minimum;
  }
  if (maximum && *maximum < requested) {
    Log::audio().warning("Buffer size above maximum, clamping",
                         {{"requested", requested}, {"max", *maximum}});
    return *maximum;
  }
  return requested;
}

// Falls back to the size that was asked of the device when the read fails or gives 0. For a
// request of 8192 clamped to 4096 that is 4096; on an aggregate, which has no framesToWrite, it is
// the requested size.
std::uint32_t readBackBufferSize(platform::AudioHardware& hardware, const HardwarePlan& plan) {
  const std::uint32_t requested = plan.requestedFrames;
  const std::uint32_t written = plan.framesToWrite.value_or(requested);
  const auto actual = hardware.read<std::uint32_t>(plan.deviceID, {Selector::bufferFrameSize});
  const std::uint32_t effective = actual.succeeded() && *actual.value != 0 ? *actual.value : written;
  if (!plan.onServer) DeviceConfiguration::logBufferSize(requested, effective);
  return effective;
}

// Why a device refused a size, in the operator's words.
const char* bufferSizeRefusal(platform::Status status) {
  if (status == platform::HardwareStatus::badDevice || status == platform::HardwareStatus::badObject) {
    return "the device is gone";
  }
  if (status == platform::HardwareStatus::illegalOperation) return "the device does not run at that size";
  return "the device refused the size";
}

// An unreadable transport type counts as not served, so such a device is treated like ordinary
// hardware.
bool servedByAudioServer(platform::AudioHardware& hardware, std::uint32_t deviceID) {
  const auto transport = hardware.read<std::uint32_t>(deviceID, {Selector::transportType});
  return transport.succeeded() && platform::audioServerKindOf(*transport.value) != nullptr;
}

}  // namespace

std::uint32_t DeviceConfiguration::configureDevice(platform::OutputUnit& unit,
                                                   AggregateDeviceManager& manager,
                                                   std::uint32_t inputDeviceID,
                                                   std::uint32_t outputDeviceID, double sampleRate,
                                                   std::uint32_t bufferSize) {
  Log::audio().debug("Preparing device configuration...");
  std::uint32_t deviceID = 0;
  try {
    // Handlers are tried in order, so the two specific ones must stand before the general one.
    // They let the original error through unchanged; other standard exceptions become a property
    // error with status -1 that keeps their text.
    deviceID = manager.prepareDevice(inputDeviceID, outputDeviceID, sampleRate, bufferSize);
  } catch (const AggregateDeviceError&) {
    throw;
  } catch (const AudioEngineError&) {
    throw;
  } catch (const std::exception& error) {
    throw AudioEngineError::propertyError(-1, std::string("Aggregate Device: ") + error.what());
  }
  // Id 0 means there is no device to use, so the unit keeps its current one and the caller must
  // check for 0.
  if (deviceID == 0) return 0;
  const platform::Status status = unit.setProperty(
      platform::UnitProperty::currentDevice, platform::UnitScope::global, 0, deviceID);
  if (status != platform::kStatusOk) {
    Log::audio().error("Failed to set current device", {{"status", status}, {"deviceId", deviceID}});
    throw AudioEngineError::propertyError(status, "Device");
  }
  Log::audio().info("Device set on Audio Unit", {{"deviceId", deviceID}});
  return deviceID;
}

// The rate goes first because it is the only step that can throw: a refused rate ends the set-up
// before a buffer size is worked out or written.
HardwarePlan DeviceConfiguration::prepareHardwareSettings(platform::AudioHardware& hardware,
                                                          std::uint32_t deviceID, bool isAggregate,
                                                          double sampleRate, std::uint32_t bufferSize) {
  HardwarePlan plan;
  plan.deviceID = deviceID;
  plan.sampleRate = configureSampleRate(hardware, deviceID, isAggregate, sampleRate);
  plan.requestedFrames = bufferSize;
  plan.onServer = servedByAudioServer(hardware, deviceID);
  if (isAggregate) {
    Log::audio().debug("Aggregate device: skipping buffer set (sub-devices already configured)");
  } else {
    // Left empty on an aggregate, which is what makes writeBufferSize do nothing there.
    plan.framesToWrite = clampedBufferSize(hardware, deviceID, bufferSize);
  }
  return plan;
}

// Returns nothing about failure; the caller learns the real size from readBackHardwareSettings
// afterwards.
void DeviceConfiguration::writeBufferSize(platform::AudioHardware& hardware, const HardwarePlan& plan) {
  if (!plan.framesToWrite) return;
  const std::uint32_t frames = *plan.framesToWrite;
  const auto status = hardware.setPropertyData(plan.deviceID, {Selector::bufferFrameSize}, frames);
  if (status != platform::kStatusOk) {
    Log::audio().warning("Could not set buffer size", {{"requested", frames}, {"reason", bufferSizeRefusal(status)}});
  }
}

void DeviceConfiguration::logBufferSize(std::uint32_t requested, std::uint32_t effective) {
  if (effective != requested) {
    Log::audio().warning("Buffer size differs from requested",
                         {{"requested", requested}, {"effective", effective}});
  }
  Log::audio().info("Buffer size configured", {{"requested", requested}, {"effective", effective}});
}

HardwareConfig DeviceConfiguration::readBackHardwareSettings(platform::AudioHardware& hardware,
                                                             const HardwarePlan& plan) {
  // Only the buffer size is read again here. The rate is the one found during preparation, so a
  // rate change since then does not show.
  return {readBackBufferSize(hardware, plan), plan.sampleRate};
}

}  // namespace zx4
