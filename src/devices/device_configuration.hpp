#pragma once
// The device half of the output unit's set-up during a start: turning the
// wanted input and output devices into the one device the unit drives, and
// bringing that device's rate and buffer size as close to the engine's wanted
// values as the hardware allows. The engine calls these from its start with
// its own wanted `sampleRate` and `bufferSize`, which they never change.

#include <cstdint>
#include <optional>

#include "devices/aggregate_device_manager.hpp"
#include "platform/output_unit.hpp"

namespace zx4 {

// What the device really runs at after the set-up.
struct HardwareConfig {
  std::uint32_t bufferSize = 0;  // frames
  double sampleRate = 0.0;       // Hz
  friend bool operator==(const HardwareConfig&, const HardwareConfig&) = default;
};

// What the set-up works out before it writes the buffer size.
struct HardwarePlan {
  std::uint32_t deviceID = 0;
  double sampleRate = 0.0;                     // what the device runs at, Hz
  std::uint32_t requestedFrames = 0;           // the engine's wanted size
  std::optional<std::uint32_t> framesToWrite;  // none on a private aggregate
  // An audio server's device: the size it runs is the one its cycles run
  // at, which the engine reads once they run (running_buffer_size.hpp).
  bool onServer = false;
};

namespace DeviceConfiguration {

// Prepares the device through `manager` and makes it current on `unit`;
// returns its id, 0 when both ids are 0 and nothing was set. Throws
// AggregateDeviceError or AudioEngineError.
std::uint32_t configureDevice(platform::OutputUnit& unit, AggregateDeviceManager& manager,
                              std::uint32_t inputDeviceID, std::uint32_t outputDeviceID,
                              double sampleRate, std::uint32_t bufferSize);

// The rate and buffer size of that device, set in three parts so that the
// one call that may wait on an audio server runs where waiting blocks no one:
// `prepareHardwareSettings` sets the rate and works out the buffer size to
// ask for, `writeBufferSize` asks for it (on a server's device it returns
// once every client of the server has taken the new size), and
// `readBackHardwareSettings` reads what the device now runs (and logs it,
// but on a server's device). `isAggregate`: a
// private aggregate this engine has just built, whose sub-devices are
// already set; it is only read back. Only the first part throws, and only
// AudioEngineError::sampleRateNotSupported.
HardwarePlan prepareHardwareSettings(platform::AudioHardware& hardware, std::uint32_t deviceID,
                                     bool isAggregate, double sampleRate, std::uint32_t bufferSize);
void writeBufferSize(platform::AudioHardware& hardware, const HardwarePlan& plan);
HardwareConfig readBackHardwareSettings(platform::AudioHardware& hardware, const HardwarePlan& plan);
// Logs the size the device runs against the size asked.
void logBufferSize(std::uint32_t requested, std::uint32_t effective);

}  // namespace DeviceConfiguration
}  // namespace zx4
