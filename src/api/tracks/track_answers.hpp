#pragma once
// The track family's answers: its own result objects for refusals it makes
// itself, and the refusals of the engine (location, naming, renumbering,
// values, recording), which carry their own sentence and status.

#include <exception>
#include <string_view>

#include "server/http_message.hpp"

namespace zx4::TrackAnswers {

// 400 {"success":false,"error":"invalid_id"}
HTTPResponse invalidId();
// 400 {"success":false,"error":"invalid_body"}
HTTPResponse invalidBody();
// 400 {"success":false,"error":"max_tracks_reached"}
HTTPResponse maxTracksReached();
// 404 {"success":false,"error":"track_not_found"}
HTTPResponse trackNotFound();
// 404 {"success":false}: the DELETE and PATCH answer for a missing track.
HTTPResponse noSuchTrack();
// 200 {"success":true}
HTTPResponse succeeded();
// {"error": "<sentence>"} with the status the error states.
HTTPResponse refused(const std::exception& error);

// Info records of the refusals, on "zx4.api".
void logRefusal(std::string_view message, const std::exception& error);
void logTrackRefusal(std::string_view message, std::uint16_t trackId, const std::exception& error);

}  // namespace zx4::TrackAnswers
