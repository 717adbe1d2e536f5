#pragma once
// The location family's live state: the location convention's pattern.

#include <string>

#include "naming/location_convention.hpp"

namespace zx4 {

// {"type":"state","locationConvention":"<pattern>"}
std::string locationConventionStateMessage(const LocationConvention& convention);

}  // namespace zx4
