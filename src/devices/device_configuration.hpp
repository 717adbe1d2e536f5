#pragma once
// The device half of the output unit's set-up during a start: turning the
// wanted input and output devices into the one device the unit drives, and
// bringing that device's rate and buffer size as close to the engine's wanted
// values as the hardware allows. The engine calls these from its start with
// its own wanted `sampleRate` and `bufferSize`, which they never change.

#include <cstdint>

#include "devices/aggregate_device_manager.hpp"
#include "platform/output_unit.hpp"

namespace zx4 {

// What the device really runs at after the set-up.
struct HardwareConfig {
  std::uint32_t bufferSize = 0;  // frames
  double sampleRate = 0.0;       // Hz
  friend bool operator==(const HardwareConfig&, const HardwareConfig&) = default;
};

namespace DeviceConfiguration {

// Prepares the device through `manager` and makes it current on `unit`;
// returns its id, 0 when both ids are 0 and nothing was set. Throws
// AggregateDeviceError or AudioEngineError.
std::uint32_t configureDevice(platform::OutputUnit& unit, AggregateDeviceManager& manager,
                              std::uint32_t inputDeviceID, std::uint32_t outputDeviceID,
                              double sampleRate, std::uint32_t bufferSize);

// `isAggregate`: a private aggregate this engine has just built, whose
// sub-devices are already set; it is only read back. Throws only
// AudioEngineError::sampleRateNotSupported.
HardwareConfig configureHardwareSettings(platform::AudioHardware& hardware, std::uint32_t deviceID,
                                         bool isAggregate, double sampleRate, std::uint32_t bufferSize);

}  // namespace DeviceConfiguration
}  // namespace zx4
