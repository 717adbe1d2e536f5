/*
 * Checks the free functions that order a flat list of locations and follow its parent links:
 * sorting, building the forest or one node's subtree, name paths and the descendant test. The
 * lists are built by hand, without a store or a file, so they can hold links that a store would
 * refuse. Ids are random, so results are compared by node or by name, and a link to a fresh random
 * id stands for a missing parent.
 */
#include "naming/location_tree.hpp"

#include <gtest/gtest.h>

namespace zx4 {
namespace {

Location node(std::string name, std::int64_t sortOrder, std::optional<UUID> parent = std::nullopt,
              std::string code = "") {
  return {UUID::random(), std::move(name), std::move(code), parent, sortOrder};
}

std::vector<std::string> names(const std::vector<Location>& locations) {
  std::vector<std::string> result;
  for (const auto& location : locations) result.push_back(location.name);
  return result;
}

TEST(LocationOrder, SortsBySortOrderOnlyAndKeepsStoredOrderAmongEquals) {
  // Both ends of the 64-bit range are included: a comparison by subtraction would overflow on
  // them. The two nodes with 5 keep their stored order.
  const std::vector<Location> stored{node("first5", 5),       node("one", 1),
                                     node("second5", 5),      node("negative", -7),
                                     node("huge", INT64_MAX), node("tiny", INT64_MIN)};
  EXPECT_EQ(names(inLocationOrder(stored)),
            (std::vector<std::string>{"tiny", "negative", "one", "first5", "second5", "huge"}));
}

TEST(LocationTree, BuildsTheForestInLocationOrder) {
  const auto studio = node("Studio", 2);
  const auto hall = node("Hall", 1);
  const auto booth = node("Booth", 9, studio.id);
  const auto control = node("Control", 3, studio.id);
  const auto corner = node("Corner", 0, booth.id);
  // Its parent is not in the list, so the forest leaves it out instead of raising it to the top
  // level.
  const auto orphan = node("Orphan", 0, UUID::random());
  const std::vector<Location> stored{studio, booth, hall, control, corner, orphan};

  // Sort order counts among siblings: Corner has 0, yet stays under Booth (9), which comes after
  // Control (3).
  const std::vector<LocationTree> expected{
      {hall, {}},
      {studio, {{control, {}}, {booth, {{corner, {}}}}}},
  };
  EXPECT_EQ(buildTree(stored), expected);
  EXPECT_TRUE(buildTree({}).empty());
  EXPECT_EQ(names(childrenOf(stored, studio.id)), (std::vector<std::string>{"Control", "Booth"}));
}

TEST(LocationTree, NamePathsWalkUpToTheHighestAncestorFound) {
  const auto studio = node("Studio", 0);
  const auto booth = node("Booth", 0, studio.id);
  const auto corner = node("Corner", 0, booth.id);
  const auto lost = node("Lost", 0, UUID::random());
  const auto below = node("Below", 0, lost.id);
  const std::vector<Location> stored{studio, booth, corner, lost, below};

  EXPECT_EQ(namePath(stored, studio.id), "Studio");
  EXPECT_EQ(namePath(stored, booth.id), "Studio/Booth");
  EXPECT_EQ(namePath(stored, corner.id), "Studio/Booth/Corner");
  // A missing parent ends the walk, and the path starts at the highest node found; an unknown id
  // gives no path at all.
  EXPECT_EQ(namePath(stored, lost.id), "Lost");
  EXPECT_EQ(namePath(stored, below.id), "Lost/Below");
  EXPECT_EQ(namePath(stored, UUID::random()), std::nullopt);
  EXPECT_EQ(namePath({}, studio.id), std::nullopt);
}

// Only a hand-edited file can hold these; every walk still ends.
TEST(LocationTree, LoopsOfParentLinksEndEveryWalk) {
  auto self = node("Self", 0);
  self.parentId = self.id;
  auto c = node("C", 0);
  auto d = node("D", 0, c.id);
  c.parentId = d.id;
  const std::vector<Location> stored{self, c, d};

  EXPECT_EQ(namePath(stored, self.id), "Self");
  // From C the walk goes up to D and stops where C would come again.
  EXPECT_EQ(namePath(stored, c.id), "D/C");
  EXPECT_TRUE(buildTree(stored).empty());
  EXPECT_TRUE(buildSubtree(stored, self).empty());
  // The result holds the descendants without the start node: D is listed, and C is not repeated
  // beneath it.
  const auto subtree = buildSubtree(stored, c);
  ASSERT_EQ(subtree.size(), 1u);
  EXPECT_EQ(subtree[0].location, d);
  EXPECT_TRUE(subtree[0].children.empty());

  EXPECT_TRUE(isSelfOrDescendant(stored, c.id, d.id));
  EXPECT_TRUE(isSelfOrDescendant(stored, self.id, self.id));
  // Self and C lie in separate loops, so the walk has to end without meeting the other.
  EXPECT_FALSE(isSelfOrDescendant(stored, self.id, c.id));
}

}  // namespace
}  // namespace zx4
