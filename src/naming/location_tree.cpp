/*
 * Answers questions about a flat list in which the parent id is the only link between locations.
 * Nothing is cached: the walks search the list again at each step, or index it once for the
 * cascade order, so results match the list as passed. The tree view and the cascade go down from a
 * node, while the name path and the descendant test go up. Each walk keeps its own set of ids to
 * end on looping links.
 */
#include "naming/location_tree.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace zx4 {
namespace {

// `onPath` holds the ancestors of the node being expanded, not every node seen, which is why the
// id is erased on return. If A and B name each other as parent, the subtree of A is B with no
// children, because A is still on the path. The recursion goes as deep as the nesting.
std::vector<LocationTree> subtree(const std::vector<Location>& locations, const Location& parent,
                                  std::unordered_set<UUID>& onPath) {
  std::vector<LocationTree> trees;
  onPath.insert(parent.id);
  for (const auto& child : childrenOf(locations, parent.id)) {
    if (onPath.contains(child.id)) continue;  // a loop of parent links
    trees.push_back({child, subtree(locations, child, onPath)});
  }
  onPath.erase(parent.id);
  return trees;
}

}  // namespace

std::vector<Location> inLocationOrder(std::vector<Location> locations) {
  std::stable_sort(locations.begin(), locations.end(),
                   [](const Location& a, const Location& b) { return a.sortOrder < b.sortOrder; });
  return locations;
}

const Location* findLocation(const std::vector<Location>& locations, const UUID& id) {
  const auto found = std::find_if(locations.begin(), locations.end(),
                                  [&](const Location& location) { return location.id == id; });
  // Points into the caller's vector, so it is valid only until that vector changes or goes away.
  return found == locations.end() ? nullptr : &*found;
}

std::vector<Location> childrenOf(const std::vector<Location>& locations, const UUID& id) {
  std::vector<Location> children;
  for (const auto& location : locations) {
    // An empty parentId equals no id, so top-level locations are never taken for children.
    if (location.parentId == id) children.push_back(location);
  }
  return inLocationOrder(std::move(children));
}

std::optional<std::string> namePath(const std::vector<Location>& locations, const UUID& id) {
  const Location* current = findLocation(locations, id);
  if (current == nullptr) return std::nullopt;
  std::vector<const std::string*> names{&current->name};
  std::unordered_set<UUID> visited{current->id};
  while (current->parentId) {
    const Location* parent = findLocation(locations, *current->parentId);
    // The names gathered so far still make a path: a node "Shelf" whose parent id matches nothing
    // yields just "Shelf".
    if (parent == nullptr || !visited.insert(parent->id).second) break;
    names.push_back(&parent->name);
    current = parent;
  }
  std::string path;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (name != names.rbegin()) path += '/';
    path += **name;
  }
  return path;
}

std::vector<LocationTree> buildSubtree(const std::vector<Location>& locations,
                                       const Location& parent) {
  std::unordered_set<UUID> onPath;
  return subtree(locations, parent, onPath);
}

std::vector<LocationTree> buildTree(const std::vector<Location>& locations) {
  std::vector<LocationTree> trees;
  for (const auto& location : inLocationOrder(locations)) {
    // A location whose parent id names nothing in the list is neither top-level nor reached from a
    // top-level one, so it does not appear in the tree.
    if (location.parentId) continue;
    trees.push_back({location, buildSubtree(locations, location)});
  }
  return trees;
}

// Each node is seen twice on the stack: first to queue its children, then, once they are done, to
// be listed. For A with children B and C, and D under B, the order is D, B, C, A.
std::vector<UUID> subtreeChildrenFirst(const std::vector<Location>& locations, const UUID& id) {
  std::unordered_map<UUID, std::vector<UUID>> childrenByParent;
  for (const auto& location : locations) {
    if (location.parentId) childrenByParent[*location.parentId].push_back(location.id);
  }
  struct Pending {
    UUID id;
    bool childrenQueued;
  };
  std::vector<UUID> order;
  std::unordered_set<UUID> reached{id};
  std::vector<Pending> pending{{id, false}};
  while (!pending.empty()) {
    if (pending.back().childrenQueued) {
      order.push_back(pending.back().id);
      pending.pop_back();
      continue;
    }
    // Marked before any push: pushing can reallocate the stack, and the mark sends the second
    // visit to the branch above.
    pending.back().childrenQueued = true;
    const auto found = childrenByParent.find(pending.back().id);
    if (found == childrenByParent.end()) continue;
    // Queued last to first, so the first child is taken first.
    for (auto child = found->second.rbegin(); child != found->second.rend(); ++child) {
      if (reached.insert(*child).second) pending.push_back({*child, false});
    }
  }
  return order;
}

// Climbs from the candidate towards the root. With C under B under A, testing A against parent C
// visits C, B, then A and returns true; a missing ancestor ends the climb with false.
bool isSelfOrDescendant(const std::vector<Location>& locations, const UUID& id,
                        const UUID& candidateParent) {
  std::unordered_set<UUID> visited;
  std::optional<UUID> current = candidateParent;
  while (current && visited.insert(*current).second) {
    if (*current == id) return true;
    const Location* node = findLocation(locations, *current);
    if (node == nullptr) return false;
    current = node->parentId;
  }
  return false;
}

}  // namespace zx4
