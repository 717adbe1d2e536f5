/*
 * Checks how JSON text becomes a set of devices. The first two tests hand text straight to the
 * parser, one to compare the fields it fills and one to see bad input refused with a useful
 * message. The last goes through the environment variable, which names a fixture file or, when
 * unset, leaves the built-in set in use.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/device_set_spec.hpp"

namespace zx4::platform {
namespace {

TEST(DeviceFixture, ReadsEveryKey) {
  const auto set = parseDeviceFixture(R"({
    "defaultInput": "in-uid", "defaultOutput": null,
    "devices": [
      {"id": 40, "name": "Mic X", "manufacturer": null, "uid": "in-uid", "transport": "builtIn",
       "clockDomain": 5, "inputs": [2, 2], "outputs": 0, "inputNames": ["One", "", null, "Four"],
       "sampleRate": 44100, "sampleRates": [44100, [8000, 96000]], "bufferSize": 256,
       "bufferSizeRange": [16, 2048], "alive": false,
       "signals": [{"type": "sine", "levelDb": -6, "frequency": 440}, {"type": "ramp"},
                   {"type": "burst", "onSeconds": 0.5, "offSeconds": 2}, {"type": "noise", "seed": 9}]},
      {"name": "Pair", "subDevices": ["in-uid", "other"]}
    ]})");
  ASSERT_EQ(set.devices.size(), 2u);
  const auto& mic = set.devices[0];
  EXPECT_EQ(mic.id, 40u);
  EXPECT_EQ(mic.name, "Mic X");
  EXPECT_FALSE(mic.manufacturer.has_value());
  EXPECT_EQ(mic.transportType, TransportType::builtIn);
  EXPECT_EQ(mic.clockDomain, 5u);
  // The list [2, 2] stands for two groups of channels and is summed to 4; the outputs use the
  // plain number form.
  EXPECT_EQ(mic.inputChannelCount(), 4u);
  EXPECT_EQ(mic.outputChannelCount(), 0u);
  // A null name keeps its place in the list, so "Four" stays on channel 4.
  EXPECT_EQ(mic.inputChannelNames, (std::vector<std::string>{"One", "", "", "Four"}));
  // A single rate becomes a range with equal ends, and a pair is taken as lowest and highest.
  EXPECT_EQ(mic.sampleRates, (std::vector<ValueRange>{{44100, 44100}, {8000, 96000}}));
  EXPECT_EQ(mic.bufferSize, 256u);
  EXPECT_EQ(mic.bufferSizeRange, (ValueRange{16, 2048}));
  EXPECT_FALSE(mic.alive);
  ASSERT_EQ(mic.inputSignals.size(), 4u);
  EXPECT_EQ(mic.inputSignals[0].kind, SignalKind::sine);
  // Levels in decibels turn into linear amplitude: 10^(-6/20) is about 0.501187.
  EXPECT_NEAR(mic.inputSignals[0].amplitude, 0.501187f, 1e-5);
  EXPECT_EQ(mic.inputSignals[1].kind, SignalKind::ramp);
  EXPECT_EQ(mic.inputSignals[2].offSeconds, 2.0);
  EXPECT_EQ(mic.inputSignals[3].seed, 9u);
  // The second device names no transport; having sub-devices makes it an aggregate.
  EXPECT_EQ(set.devices[1].transportType, TransportType::aggregate);
  EXPECT_EQ(set.devices[1].subDeviceUIDs, (std::vector<std::string>{"in-uid", "other"}));
  EXPECT_EQ(set.defaultInputUID, "in-uid");
  EXPECT_EQ(set.defaultOutputUID, "");
}

TEST(DeviceFixture, RefusesWhatItDoesNotKnow) {
  // Each row pairs a text with a fragment its error must contain. The misspelt key is deliberate:
  // unknown keys are refused, not skipped, and the message gives the device's index.
  const std::pair<const char*, const char*> cases[] = {
      {"not json", "Invalid device fixture: "},
      {R"({"devices": {}})", "\"devices\" must be a list"},
      {R"({"devices": [{"nmae": "typo"}]})", "devices[0]: unknown key \"nmae\""},
      {R"({"devices": [{"inputs": -2}]})", "expected a non-negative integer"},
      {R"({"devices": [{"transport": "firewire"}]})", "expected one of builtIn"},
      {R"({"devices": [{"signals": [{"type": "square"}]}]})", "signal type must be"},
  };
  for (const auto& [text, expected] : cases) {
    try {
      parseDeviceFixture(text);
      // Reached only when the parser accepted the text, which fails the test without stopping the
      // remaining rows.
      ADD_FAILURE() << text;
    } catch (const DeviceFixtureError& error) {
      EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
    }
  }
}

TEST(DeviceFixture, EnvironmentNamesTheFixtureElseTheDefaultSet) {
  const auto path = std::filesystem::temp_directory_path() / "zx4-fixture-test.json";
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // read.
  std::ofstream(path) << R"({"devices": [{"name": "Only", "outputs": 2}]})";
  ::setenv("ZX4_SIM_DEVICES", path.c_str(), 1);
  EXPECT_EQ(deviceSetFromEnvironment().devices.at(0).name, "Only");
  ::setenv("ZX4_SIM_DEVICES", (path.string() + ".missing").c_str(), 1);
  // A variable that names a missing file gives an empty set; it neither throws nor falls back to
  // the defaults.
  EXPECT_TRUE(deviceSetFromEnvironment().devices.empty());
  ::unsetenv("ZX4_SIM_DEVICES");
  // The variable must be unset by now, since it belongs to the whole process and would still point
  // at the missing file.
  const auto defaults = deviceSetFromEnvironment();
  ASSERT_EQ(defaults.devices.size(), 2u);
  EXPECT_EQ(defaults.devices[0].name, "ZX4 Virtual Interface");
  EXPECT_EQ(defaults.devices[0].inputChannelCount(), 16u);
  EXPECT_EQ(defaults.devices[0].outputChannelCount(), 16u);
  EXPECT_EQ(defaults.devices[1].name, "ZX4 Virtual Output");
  EXPECT_NE(defaults.devices[0].clockDomain, defaults.devices[1].clockDomain);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace zx4::platform
