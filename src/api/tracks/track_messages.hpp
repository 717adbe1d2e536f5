#pragma once
// The track family's live state: a created track and the track-naming
// report.

#include <string>

#include "engine/track.hpp"
#include "naming/track_naming_report.hpp"

namespace zx4 {

// {"type":"state","event":"track_created","track":{...}}
std::string trackCreatedStateMessage(const Track& track);
// {"type":"state","trackNaming":{...}}
std::string trackNamingStateMessage(const TrackNamingReport& report);

}  // namespace zx4
