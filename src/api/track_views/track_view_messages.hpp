#pragma once
// The track-view family's live state: every saved view.

#include <string>
#include <vector>

#include "settings/track_view.hpp"

namespace zx4 {

// {"type":"state","views":[...]}; long lists are best built off the strand
// (StateHub::broadcastBuiltOffStrand).
std::string trackViewsStateMessage(const std::vector<TrackView>& views);

}  // namespace zx4
