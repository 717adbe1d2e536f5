#pragma once
// One node of the locations registry, and a node of its tree view. A
// top-level node is a location (a site); a node directly under it is one of
// its sublocations (a room). Tracks name nodes by code, operators by name.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/uuid.hpp"

namespace zx4 {

struct Location {
  UUID id;
  std::string name;  // unique among its siblings
  std::string code;  // no uniqueness rule; may be empty
  std::optional<UUID> parentId;
  std::int64_t sortOrder = 0;

  friend bool operator==(const Location&, const Location&) = default;
};

struct LocationTree {
  Location location;
  std::vector<LocationTree> children;  // in location order

  friend bool operator==(const LocationTree&, const LocationTree&) = default;
};

}  // namespace zx4
