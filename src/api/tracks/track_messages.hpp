#pragma once
// The track family's live state: a created, updated or deleted track, the
// batch changes of every track, and the track-naming report.

#include <cstdint>
#include <string>

#include "common/json/json_fields.hpp"
#include "naming/track_naming_report.hpp"
#include "tracks/track.hpp"

namespace zx4 {

// {"type":"state","event":"track_created","track":{...}}
std::string trackCreatedStateMessage(const Track& track);
// {"type":"state","trackNaming":{...}}
std::string trackNamingStateMessage(const TrackNamingReport& report);

// "track_updated" with "trackId" and the members of `changes` (the fields a
// request set, a clearing written null).
std::string trackUpdatedStateMessage(std::uint16_t trackId, const json::Fields& changes);
// "track_updated" with "trackId", "location" and "sublocation" (null when
// none): a track given back its default location.
std::string trackRenumberedStateMessage(const Track& track);
// "track_updated" with "trackId", "trackState", "hwInputMissing" and
// "recordingError" (null when none): a track's recording failure or
// missing input began or ended.
std::string trackConditionStateMessage(const Track& track);
// "track_deleted" with "trackId".
std::string trackDeletedStateMessage(std::uint16_t trackId);
// "tracks_batch_updated" with "hwRouting" "one-to-one", "assigned" and
// "cleared".
std::string oneToOneRoutingStateMessage(int assigned, int cleared);
// "tracks_batch_updated" with "count" and the levels and gate times given.
std::string tracksBatchUpdatedStateMessage(int count, const json::Fields& changes);

}  // namespace zx4
