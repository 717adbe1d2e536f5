#pragma once
// The query of the two track update routes, read into the engine's partial
// update and into the members of the state message that describes the
// request. A value that does not parse counts as absent; a level or gate
// time that parses but lies out of range is refused (TrackValueError).

#include "common/json/json_fields.hpp"
#include "server/query_parser.hpp"
#include "tracks/track.hpp"

namespace zx4 {

struct TrackUpdateRequest {
  TrackSettings settings;
  // One member per field set, as the message carries it (a clearing is null).
  json::Fields changes;
};

// PATCH "/api/tracks/:id": naming, levels, hardware input, state, gate
// times and the secondary copy.
TrackUpdateRequest decodeTrackUpdate(const QueryParser::Query& query);

// PATCH "/api/tracks/all": the two levels and the two gate times only.
TrackUpdateRequest decodeAllTracksUpdate(const QueryParser::Query& query);

}  // namespace zx4
