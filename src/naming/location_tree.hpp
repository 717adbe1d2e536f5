#pragma once
// Pure functions over the registry's list of locations: listing order, name
// paths and the tree view. A hand-edited file may hold parent links that
// loop; every walk here stops at a node it has already visited, so a loop
// can never make it run for ever.

#include <optional>
#include <string>
#include <vector>

#include "naming/location.hpp"

namespace zx4 {

// Sorted by sortOrder, ascending and stable: no other key breaks ties.
std::vector<Location> inLocationOrder(std::vector<Location> locations);

// The first location with that id, in stored order.
const Location* findLocation(const std::vector<Location>& locations, const UUID& id);

// The direct children of `id`, in location order.
std::vector<Location> childrenOf(const std::vector<Location>& locations, const UUID& id);

// Names joined with "/", root first; none when no location has that id. The
// walk up stops at a missing ancestor or at a node already on the path.
std::optional<std::string> namePath(const std::vector<Location>& locations, const UUID& id);

// The trees of the children of `parent`, in location order.
std::vector<LocationTree> buildSubtree(const std::vector<Location>& locations,
                                       const Location& parent);

// The top-level locations in location order, each with its subtree.
std::vector<LocationTree> buildTree(const std::vector<Location>& locations);

// `id` and every location below it, each child's whole subtree before the
// next child (children in stored order) and every node after its children:
// the order in which a cascade removes them. Walked with a list of its own
// rather than by recursion, so no depth of nesting can exhaust the stack; a
// node reached again through a loop of parent links is not listed twice.
std::vector<UUID> subtreeChildrenFirst(const std::vector<Location>& locations, const UUID& id);

// True when `candidateParent` is `id` itself or lies below it.
bool isSelfOrDescendant(const std::vector<Location>& locations, const UUID& id,
                        const UUID& candidateParent);

}  // namespace zx4
