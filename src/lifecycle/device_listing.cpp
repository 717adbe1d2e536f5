/*
 * Enumerates the hardware's devices once, sorts them by direction and prints each group to
 * standard output. An enumeration that throws is both logged and printed and gives status 1, while
 * finding no devices still gives 0.
 */
#include "lifecycle/device_listing.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "common/logging/log.hpp"
#include "devices/audio_device_enumerator.hpp"

namespace zx4 {
namespace {

void printSection(const char* heading, const std::vector<const AudioDevice*>& devices) {
  // A direction without devices prints no heading either.
  if (devices.empty()) return;
  std::printf("%s\n", heading);
  for (const AudioDevice* device : devices) std::printf("%s\n\n", device->description().c_str());
}

}  // namespace

int runDeviceListing(platform::AudioHardware& hardware) {
  std::vector<AudioDevice> devices;
  try {
    devices = AudioDeviceEnumerator(hardware).listAllDevices();
  } catch (const std::exception& error) {
    Log::devices().error("Failed to enumerate devices", {{"error", error.what()}});
    std::printf("Error: %s\n", error.what());
    return 1;
  }
  std::printf("Found %zu audio device(s):\n\n", devices.size());
  // Both lists point into `devices`, which must not grow or be reordered while they are in use.
  std::vector<const AudioDevice*> inputs;
  std::vector<const AudioDevice*> outputs;
  // A device with 2 inputs and 2 outputs is printed in both sections but counted once above.
  for (const auto& device : devices) {
    if (device.inputChannelCount >= 1) inputs.push_back(&device);
    if (device.outputChannelCount >= 1) outputs.push_back(&device);
  }
  printSection("-- INPUT DEVICES --", inputs);
  printSection("-- OUTPUT DEVICES --", outputs);
  std::fflush(stdout);
  return 0;
}

}  // namespace zx4
