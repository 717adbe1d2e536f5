#pragma once
// What the device watch last saw of the running device; all zero while the
// engine is stopped. The health judgement compares it with what the start
// expected.

namespace zx4 {

struct DeviceWatchState {
  int expectedSubDevices = 0;  // sub-devices the private aggregate was built with
  int activeSubDevices = 0;    // sub-devices it last reported active
  double deviceSampleRate = 0.0;
  bool serverDevice = false;  // an audio server such as JACK (device_topology.hpp)

  friend bool operator==(const DeviceWatchState&, const DeviceWatchState&) = default;
};

}  // namespace zx4
