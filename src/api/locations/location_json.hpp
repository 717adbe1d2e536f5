#pragma once
// The JSON text of registry locations, answered by the location routes:
// one location, a flat list and the tree. Every key is always written, a
// location without a parent with "parentId":null. The writers keep the
// order they are given.

#include <string>
#include <vector>

#include "naming/location.hpp"

namespace zx4::LocationJSON {

// {"id":"<ID>","name":"...","code":"...","parentId":"<ID>"|null,"sortOrder":N}
std::string location(const Location& location);
// [<location>,...]
std::string locations(const std::vector<Location>& locations);
// [<node>,...], each node a location with a last key "children" holding its
// nodes. Written without recursion, so any depth of nesting is answered.
std::string tree(const std::vector<LocationTree>& trees);

}  // namespace zx4::LocationJSON
