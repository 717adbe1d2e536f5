// How a JACK server is listed, whichever library serves JACK's API: the
// name and maker say which server it is, and the UID, which saved
// configurations hold, stays JACK's.

#include <gtest/gtest.h>

#include "platform/jack_server_device.hpp"

namespace zx4::platform {
namespace {

TEST(JackDeviceSpec, TheNameAndMakerSayWhichServerItIsAndTheUIDStays) {
  struct Row {
    JackImplementation implementation;
    const char* name;
    const char* manufacturer;
  };
  const Row rows[] = {
      {JackImplementation::jack2, "JACK (default)", "JACK"},
      {JackImplementation::pipeWire, "PipeWire's JACK (default)", "PipeWire"},
  };
  for (const auto& row : rows) {
    JackServerState state;
    state.implementation = row.implementation;
    state.sampleRate = 48000.0;
    state.bufferFrames = 1024;
    state.capturePorts = {"system:capture_1", "system:capture_2"};
    const DeviceSpec spec = jackDeviceSpec("default", state);
    EXPECT_EQ(spec.name, row.name);
    EXPECT_EQ(spec.manufacturer, row.manufacturer);
    EXPECT_EQ(spec.uid, "jack:default") << row.name;
  }
}

}  // namespace
}  // namespace zx4::platform
