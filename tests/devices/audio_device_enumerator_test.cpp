/*
 * Runs AudioDeviceEnumerator against simulated machines and checks what it lists, skips and
 * refuses. Each test describes devices in a spec, builds an AudioHardware from it and, where a
 * failure is wanted, injects a property fault before listing. A device that cannot be read costs
 * one log entry and is left out, while an unreadable or empty device list throws AudioDeviceError.
 * The remaining tests cover the filter for sample rates and the text form of a device.
 */
#include "devices/audio_device_enumerator.hpp"

#include <gtest/gtest.h>

#include "devices/audio_device_error.hpp"
#include "devices/log_capture.hpp"
#include "platform/simulated_machine.hpp"

namespace zx4 {
namespace {

using platform::ValueRange;
using test::physicalDevice;

// For tests that need no injected fault: the hardware lives only for this call, and the returned
// devices outlast it. Exceptions from the listing pass through to the caller.
std::vector<AudioDevice> listOn(const platform::DeviceSetSpec& machine) {
  platform::AudioHardware hardware(machine);
  return AudioDeviceEnumerator(hardware).listAllDevices();
}

TEST(AudioDeviceEnumerator, ListsEveryDeviceInSystemOrder) {
  auto mic = physicalDevice("Mic X", "mic-uid", 4, 0);
  mic.id = 40;
  mic.sampleRate = 44100.0;
  auto interface = physicalDevice("Interface", "if-uid", 8, 8);
  interface.id = 41;
  // The channel count is the sum over the streams: 6 + 2 must come out as 8, where counting the
  // first stream alone would give 6.
  interface.inputStreams = {6, 2};
  const auto devices = listOn(test::machineOf({mic, interface}));
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0], (AudioDevice{40, "Mic X", "Test Maker", "mic-uid", 4, 0, 44100.0,
                                     {44100.0, 48000.0, 96000.0}}));
  EXPECT_EQ(devices[1].inputChannelCount, 8);
  EXPECT_EQ(devices[1].outputChannelCount, 8);
}

TEST(AudioDeviceEnumerator, SkipsADeviceWhoseManufacturerCannotBeReadWithOneWarning) {
  auto broken = physicalDevice("Broken", "broken", 2, 2);
  // A fixed id lets the test find this device in the warning, which names it by id because its
  // description was never completed.
  broken.id = 50;
  broken.manufacturer.reset();
  const test::LogCapture log;
  const auto devices = listOn(test::machineOf({physicalDevice("A", "a", 2, 0), broken,
                                               physicalDevice("B", "b", 0, 2)}));
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].name, "A");
  EXPECT_EQ(devices[1].name, "B");
  EXPECT_EQ(log.count("Could not get info for device"), 1);
  EXPECT_EQ(log.value("Could not get info for device", "deviceId"), "50");
  EXPECT_EQ(log.value("Could not get info for device", "error"),
            "Audio interface property query failed with status: 2003329396");  // 'what'
}

TEST(AudioDeviceEnumerator, AStringReadThatDeliversNothingFailsWithStatusZero) {
  const auto hardware = std::make_shared<platform::AudioHardware>(test::machineOf({physicalDevice("A", "a", 2, 0)}));
  // The read reports success but delivers no string. The enumerator has to treat the missing value
  // as a failure, and the status it then has to report is the successful one, 0.
  hardware->injectFault(platform::PropertyFault{0, platform::Selector::deviceUID, {},
                                                platform::PropertyOperation::get, platform::kStatusOk});
  const test::LogCapture log;
  // Skipping the only device leaves an empty list and does not throw; noDevicesFound is for a
  // system that lists no devices at all, as the next test shows.
  EXPECT_TRUE(AudioDeviceEnumerator(*hardware).listAllDevices().empty());
  EXPECT_EQ(log.value("Could not get info for device", "error"),
            "Audio interface property query failed with status: 0");
}

TEST(AudioDeviceEnumerator, FailsWholeOnlyWhenTheListIsUnreadableOrEmpty) {
  try {
    listOn(test::machineOf({}));
    FAIL();
  } catch (const AudioDeviceError& error) {
    EXPECT_EQ(error.kind(), AudioDeviceErrorCase::noDevicesFound);
    EXPECT_STREQ(error.what(), "No audio devices found on this system");
  }
  const auto hardware = std::make_shared<platform::AudioHardware>(test::machineOf({physicalDevice("A", "a", 2, 0)}));
  // The fault hits the size query on the system object, so the listing fails before any device is
  // looked at, and the status -4 reaches the message unchanged.
  hardware->injectFault(platform::PropertyFault{platform::kSystemObject, platform::Selector::devices, {},
                                                platform::PropertyOperation::size, -4, 1});
  try {
    AudioDeviceEnumerator(*hardware).listAllDevices();
    FAIL();
  } catch (const AudioDeviceError& error) {
    EXPECT_STREQ(error.what(), "Audio interface property query failed with status: -4");
  }
}

TEST(AudioDeviceEnumerator, ReportsTheStandardRatesInsideTheDeviceRanges) {
  // A standard rate is reported if it lies in at least one range, ends included: 44100 to 96000
  // yields both of its ends. 22050 is a valid device rate but not a standard one, so nothing is
  // left. In the fifth case 48000 lies in both ranges yet appears once, and the result is
  // ascending although the ranges are not.
  const std::pair<std::vector<ValueRange>, std::vector<double>> cases[] = {
      {{{44100, 44100}, {48000, 48000}}, {44100, 48000}},
      {{{22050, 22050}}, {}},
      {{{8000, 192000}}, {32000, 44100, 48000, 88200, 96000, 176400, 192000}},
      {{{44100, 96000}}, {44100, 48000, 88200, 96000}},
      {{{48000, 48000}, {32000, 50000}}, {32000, 44100, 48000}},
      {{}, {}},
  };
  for (const auto& [ranges, expected] : cases) {
    auto device = physicalDevice("D", "d", 2, 2);
    device.sampleRates = ranges;
    const auto hardware = std::make_shared<platform::AudioHardware>(test::machineOf({device}));
    EXPECT_EQ(AudioDeviceEnumerator(*hardware).getSupportedSampleRates(hardware->deviceWithUID("d")), expected);
  }
}

TEST(AudioDevice, TextFormTagsTheDirections) {
  // The tag depends on the channel counts, and a device with neither direction falls to [OUT]. The
  // rate is cut to whole hertz, not rounded: 44100.9 prints as 44100.
  const std::pair<AudioDevice, std::string> cases[] = {
      {{7, "Both", "Maker", "uid-7", 2, 2, 48000.0, {}},
       "[IN/OUT] Both\n  ID: 7 | UID: uid-7\n  Manufacturer: Maker\n  Channels: 2 in / 2 out\n"
       "  Sample Rate: 48000 Hz"},
      {{8, "Mic", "M", "u", 1, 0, 44100.9, {}},
       "[IN] Mic\n  ID: 8 | UID: u\n  Manufacturer: M\n  Channels: 1 in / 0 out\n  Sample Rate: 44100 Hz"},
      {{9, "Out", "M", "u", 0, 2, 96000.0, {}},
       "[OUT] Out\n  ID: 9 | UID: u\n  Manufacturer: M\n  Channels: 0 in / 2 out\n  Sample Rate: 96000 Hz"},
      {{10, "None", "M", "u", 0, 0, 48000.0, {}},
       "[OUT] None\n  ID: 10 | UID: u\n  Manufacturer: M\n  Channels: 0 in / 0 out\n  Sample Rate: 48000 Hz"},
  };
  for (const auto& [device, text] : cases) EXPECT_EQ(device.description(), text);
}

}  // namespace
}  // namespace zx4
