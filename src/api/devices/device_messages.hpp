#pragma once
// The device family's live state: the clock advisory.

#include <string>

#include "devices/clock_advisory.hpp"

namespace zx4 {

// {"type":"state","clockAdvisory":{...}}
std::string clockAdvisoryStateMessage(const ClockAdvisory& advisory);

}  // namespace zx4
