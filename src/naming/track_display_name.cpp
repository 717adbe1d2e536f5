/*
 * A non-empty custom name wins; otherwise the contracted location, a space and the language are
 * joined.
 */
#include "naming/location_convention.hpp"
#include "tracks/track.hpp"

namespace zx4 {

std::string Track::displayName(const LocationConvention& convention) const {
  if (customName && !customName->empty()) return *customName;
  return convention.contract(location, sublocation) + " " + language;
}

}  // namespace zx4
