#pragma once
// The JSON text of saved track views, answered by the view routes and pushed
// by the state hub's views broadcast, so both carry identical bytes.

#include <string>
#include <vector>

#include "settings/track_view.hpp"

namespace zx4::JSONSerializer {

// {"id":...,"name":...,"sortOrder":N,"filter":{"locations":[...],
// "languages":[...],"states":[...],"search":"..."}}: every key always there.
std::string serializeTrackView(const TrackView& view);
// A bare array of the views in the order given.
std::string serializeTrackViews(const std::vector<TrackView>& views);

}  // namespace zx4::JSONSerializer
