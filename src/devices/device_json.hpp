#pragma once
// The device list and clock-advisory JSON texts, written member by member so
// key order, spacing and number forms stay fixed.

#include <string>
#include <vector>

#include "devices/audio_device.hpp"
#include "devices/clock_advisory.hpp"

namespace zx4::JSONSerializer {

// "[" + device objects joined by "," + "]"; each object has one member per
// line, indented by four blanks.
std::string serializeDevices(const std::vector<AudioDevice>& devices);
// Compact: {"crossClock":..,"sharedSystemOutput":..,"badge":..,"message":..,"reminder":..}.
std::string serializeClockAdvisory(const ClockAdvisory& advisory);

}  // namespace zx4::JSONSerializer
