#pragma once
// The bodies of the view routes: a new view (a name and, optionally, its
// filter) and a rename (a name). The name is passed on exactly as sent: the
// view store trims it, refuses an empty or taken name and cleans the filter.

#include <optional>
#include <string>
#include <string_view>

#include "settings/track_view.hpp"

namespace zx4 {

struct TrackViewBody {
  std::string name;
  // None when the body has no filter, or a null one.
  std::optional<TrackViewFilter> filter;

  // Throws when the body is not one object with a text "name", or when its
  // filter is neither an object nor null, or holds a member of another type.
  static TrackViewBody decode(std::string_view body);
};

struct TrackViewRenameBody {
  std::string name;

  static TrackViewRenameBody decode(std::string_view body);
};

}  // namespace zx4
