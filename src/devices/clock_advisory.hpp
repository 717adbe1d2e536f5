#pragma once
// The explanation of the clock arrangement shown to operators: whether
// capture and monitoring run on two independent clocks (so the monitoring
// output is drift-compensated), derived from the same decision that chooses
// the device arrangement.

#include <string>

#include "devices/device_topology.hpp"

namespace zx4 {

struct ClockAdvisory {
  bool crossClock = false;
  bool sharedSystemOutput = false;  // the cross-clock output is the built-in output
  std::string badge;
  std::string message;
  std::string reminder;

  // One clock governs capture and monitoring.
  static ClockAdvisory singleClock();
  // The advisory for running `input` and `output`: cross-clock only when the
  // plan builds an aggregate of two independent clocks; the single-clock
  // default otherwise, also when the plan refuses.
  static ClockAdvisory evaluate(const DeviceTopology& input, const DeviceTopology& output);

  friend bool operator==(const ClockAdvisory&, const ClockAdvisory&) = default;
};

}  // namespace zx4
