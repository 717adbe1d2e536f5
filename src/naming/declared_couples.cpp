/*
 * Checks track couples against a flat list of locations, in which nesting is expressed only by
 * parent ids, and builds the errors that refuse a couple. declares() answers for one given couple,
 * while firstCouple() searches for a usable one. The error factories do not look at the list
 * themselves, so the caller decides first that a refusal is due.
 */
#include "naming/declared_couples.hpp"

#include <unordered_set>

#include "common/text/unicode_text.hpp"
#include "naming/location_tree.hpp"

namespace zx4 {
namespace {

// Children with an empty code are passed over, since they cannot form a couple.
std::optional<Location> firstCodedChild(const std::vector<Location>& locations,
                                        const UUID& parent) {
  for (const auto& child : childrenOf(locations, parent)) {
    if (!child.code.empty()) return child;
  }
  return std::nullopt;
}

}  // namespace

bool declares(const std::vector<Location>& locations, std::string_view location,
              const std::optional<std::string>& sublocation) {
  // A missing or empty sublocation is never declared, even if the list holds a child whose code is
  // empty.
  if (!sublocation || sublocation->empty()) return false;
  // Several top-level nodes may carry the same code, so all their ids are gathered. With two nodes
  // "A" of which only the second has a child "1", the couple ("A", "1") still counts as declared.
  std::unordered_set<UUID> parents;
  for (const auto& node : locations) {
    if (!node.parentId && UnicodeText::canonicallyEqual(node.code, location)) {
      parents.insert(node.id);
    }
  }
  if (parents.empty()) return false;
  for (const auto& node : locations) {
    // The set holds top-level ids only, so a grandchild with a matching code does not count: its
    // parent is not in the set.
    if (node.parentId && parents.contains(*node.parentId) &&
        UnicodeText::canonicallyEqual(node.code, *sublocation)) {
      return true;
    }
  }
  return false;
}

std::optional<LocationCouple> firstCouple(const std::vector<Location>& locations) {
  for (const auto& top : inLocationOrder(locations)) {
    // The ordered list still contains nested nodes; only a coded top-level node can be the first
    // half of a couple.
    if (top.parentId || top.code.empty()) continue;
    // A top-level node without a coded child does not end the search; the next one is tried.
    if (const auto child = firstCodedChild(locations, top.id)) {
      return LocationCouple{top.code, child->code};
    }
  }
  return std::nullopt;
}

TrackLocationError::TrackLocationError(TrackLocationErrorCase kind, const std::string& message,
                                       std::string location, std::string sublocation,
                                       LocationConvention convention)
    : TypedError(kind, message),
      location_(std::move(location)),
      sublocation_(std::move(sublocation)),
      convention_(std::move(convention)) {}

TrackLocationError TrackLocationError::undeclaredCouple(std::string location,
                                                        std::string sublocation,
                                                        LocationConvention convention) {
  // The couple and the message read both strings, so they have to be built before the return
  // statement moves those strings away.
  const auto couple = convention.contract(location, sublocation);
  const auto message = "Location '" + couple +
                       "' is not declared: the location registry has no sublocation '" +
                       sublocation + "' under '" + location +
                       "'. Declare it there (Settings \u2192 Locations), then set it on the track.";
  return TrackLocationError(TrackLocationErrorCase::undeclaredCouple, message, std::move(location),
                            std::move(sublocation), std::move(convention));
}

TrackLocationError TrackLocationError::roomMissing(std::string location) {
  const auto message = "Location '" + location +
                       "' has no sublocation: a location is a couple, location and sublocation. "
                       "Pick a sublocation declared under '" +
                       location + "' in the location registry (Settings \u2192 Locations).";
  // With no sublocation there is no couple to write, so the error stores an empty string and the
  // default convention. The equality operator compares both, which makes two such errors for the
  // same location equal.
  return TrackLocationError(TrackLocationErrorCase::roomMissing, message, std::move(location), {},
                            LocationConvention::defaultConvention());
}

TrackLocationError TrackLocationError::refusing(const std::string& location,
                                                const std::optional<std::string>& sublocation,
                                                const LocationConvention& convention) {
  // Uses the same test for "no sublocation" as declares(): ("A", "") becomes roomMissing and ("A",
  // "9") becomes undeclaredCouple.
  if (sublocation && !sublocation->empty()) {
    return undeclaredCouple(location, *sublocation, convention);
  }
  return roomMissing(location);
}

}  // namespace zx4
