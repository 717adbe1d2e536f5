#pragma once
// Small simulated machines for tests: device specs built in code, installed
// as the process's audio hardware for the life of the fixture.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_hardware.hpp"
#include "platform/device_set_spec.hpp"

namespace zx4::test {

inline platform::DeviceSpec physicalDevice(const std::string& name, const std::string& uid,
                                           std::uint32_t inputs, std::uint32_t outputs,
                                           std::uint32_t clockDomain = 0) {
  platform::DeviceSpec device;
  device.name = name;
  device.manufacturer = "Test Maker";
  device.uid = uid;
  device.clockDomain = clockDomain;
  if (inputs > 0) device.inputStreams = {inputs};
  if (outputs > 0) device.outputStreams = {outputs};
  device.sampleRates = {{44100.0, 44100.0}, {48000.0, 48000.0}, {96000.0, 96000.0}};
  device.bufferSizeRange = {32.0, 4096.0};
  return device;
}

inline platform::DeviceSetSpec machineOf(std::vector<platform::DeviceSpec> devices) {
  platform::DeviceSetSpec set;
  set.devices = std::move(devices);
  return set;
}

}  // namespace zx4::test
