#pragma once
// Track views: named, saved filters over the tracks that operators pick in
// the browser. The engine stores and serves them; it never evaluates them.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "common/uuid.hpp"
#include "settings/json_node.hpp"

namespace zx4 {

struct TrackViewFilter {
  std::vector<std::string> locations;
  std::vector<std::string> languages;
  std::vector<std::string> states;
  std::string search;

  // Entries trimmed, empty ones dropped, later canonical duplicates dropped,
  // order kept.
  static std::vector<std::string> cleaned(const std::vector<std::string>& entries);
  // The three lists cleaned and the search text trimmed.
  TrackViewFilter cleanedCopy() const;

  friend bool operator==(const TrackViewFilter&, const TrackViewFilter&) = default;
};

struct TrackView {
  UUID id;
  std::string name;
  TrackViewFilter filter;
  std::int64_t sortOrder = 0;

  // The views of a fresh installation, each with a new identifier.
  static std::vector<TrackView> shipped();

  friend bool operator==(const TrackView&, const TrackView&) = default;
};

// The whole content of "views.json".
struct TrackViewsFile {
  std::int64_t version = 1;
  std::vector<TrackView> views;

  friend bool operator==(const TrackViewsFile&, const TrackViewsFile&) = default;
};

// A filter object: each key may be absent or null (an empty list or text);
// a key of another type, or a value that is not an object, fails the read.
TrackViewFilter decodeTrackViewFilter(const nlohmann::json& value);

// Only absence and null are tolerated; a wrong type fails the whole file.
TrackViewsFile decodeTrackViewsFile(const nlohmann::json& document);
JSONNode encodeTrackViewsFile(const TrackViewsFile& file);

}  // namespace zx4
