/*
 * Describes two simulated devices as plain data: an interface with 16 inputs and 16 outputs, and a
 * stereo output. Each call builds the set afresh and names the interface as default for both
 * directions. The defaults refer to devices by UID, so those strings must stay equal to the uid
 * set in the matching builder.
 */
#include <string>

#include "platform/device_set_spec.hpp"

namespace zx4::platform {
namespace {

// Counts from 1 and adds no space, so the stem brings its own: "Analog In " with 16 gives "Analog
// In 1" to "Analog In 16". A count of 0 gives an empty list.
std::vector<std::string> numberedNames(const std::string& stem, std::uint32_t count) {
  std::vector<std::string> names;
  for (std::uint32_t i = 1; i <= count; ++i) names.push_back(stem + std::to_string(i));
  return names;
}

DeviceSpec virtualInterface() {
  DeviceSpec device;
  device.name = "ZX4 Virtual Interface";
  device.manufacturer = "ZX4";
  device.uid = "ZX4VirtualInterface";
  device.transportType = TransportType::usb;
  device.clockDomain = 1;
  device.inputStreams = {16};
  device.outputStreams = {16};
  // The number of names has to follow the 16 channels given for the streams above.
  device.inputChannelNames = numberedNames("Analog In ", 16);
  device.outputChannelNames = numberedNames("Analog Out ", 16);
  device.sampleRate = 48000.0;
  // Both ends of each range are equal, so each stands for a single rate and not a span.
  device.sampleRates = {{44100.0, 44100.0}, {48000.0, 48000.0}, {88200.0, 88200.0},
                        {96000.0, 96000.0}};
  device.bufferSize = 512;
  device.bufferSizeRange = {32.0, 4096.0};
  // Something to see on the meters: two tones, a gated burst and some noise.
  device.inputSignals = {
      SignalSpec::sine(amplitudeFromDecibels(-20.0), 1000.0),
      SignalSpec::sine(amplitudeFromDecibels(-12.0), 440.0),
      SignalSpec::burst(amplitudeFromDecibels(-18.0), 220.0, 2.0, 3.0),
      SignalSpec::noise(amplitudeFromDecibels(-40.0), 4),
  };
  return device;
}

DeviceSpec virtualOutput() {
  DeviceSpec device;
  device.name = "ZX4 Virtual Output";
  device.manufacturer = "ZX4";
  device.uid = "ZX4VirtualOutput";
  device.transportType = TransportType::virtualDevice;
  device.clockDomain = 2;
  device.outputStreams = {2};
  device.outputChannelNames = {"Left", "Right"};
  device.sampleRate = 48000.0;
  device.sampleRates = {{44100.0, 44100.0}, {48000.0, 48000.0}, {96000.0, 96000.0}};
  device.bufferSize = 512;
  device.bufferSizeRange = {32.0, 4096.0};
  return device;
}

}  // namespace

DeviceSetSpec defaultDeviceSet() {
  DeviceSetSpec set;
  set.devices = {virtualInterface(), virtualOutput()};
  set.defaultInputUID = "ZX4VirtualInterface";
  set.defaultOutputUID = "ZX4VirtualInterface";
  return set;
}

}  // namespace zx4::platform
