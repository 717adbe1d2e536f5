#include "engine/track.hpp"
#include "naming/location_convention.hpp"

namespace zx4 {

std::string Track::displayName(const LocationConvention& convention) const {
  if (customName && !customName->empty()) return *customName;
  return convention.contract(location, sublocation) + " " + language;
}

}  // namespace zx4
