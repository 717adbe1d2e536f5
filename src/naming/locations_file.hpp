#pragma once
// "locations.json": the registry and the location convention, one object
// with "version", "convention" (a bare string) and "locations". Reading is
// as tolerant as the format says: missing keys take their defaults, but a
// location with a missing or mistyped field makes the whole file
// undecodable.

#include <nlohmann/json_fwd.hpp>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "naming/location.hpp"
#include "naming/location_convention.hpp"

namespace zx4 {

struct LocationsFile {
  std::int64_t version = 1;
  LocationConvention convention = LocationConvention::defaultConvention();
  std::vector<Location> locations;
};

// Thrown when the text is not a locations file; what() says why.
class LocationsFileDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

LocationsFile decodeLocationsFile(const nlohmann::json& document);
// The same from the file's text; text that is not JSON is refused too.
LocationsFile parseLocationsFile(std::string_view text);
// Pretty-printed, keys sorted at every level, "parentId" only when present.
std::string encodeLocationsFile(const LocationsFile& file);

}  // namespace zx4
