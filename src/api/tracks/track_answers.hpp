#pragma once
// The track family's answers: its own result objects for refusals it makes
// itself, and the refusals of the engine (location, naming, renumbering,
// values, recording), which carry their own sentence and status.

#include <exception>
#include <string_view>

#include "server/http_message.hpp"

namespace zx4::TrackAnswers {

// 400 {"success":false,"error":"invalid_id"}
HttpResponse invalidId();
// 400 {"success":false,"error":"invalid_body"}
HttpResponse invalidBody();
// 400 {"success":false,"error":"max_tracks_reached"}
HttpResponse maxTracksReached();
// 404 {"success":false,"error":"track_not_found"}
HttpResponse trackNotFound();
// 404 {"success":false}: the DELETE and PATCH answer for a missing track.
HttpResponse noSuchTrack();
// 200 {"success":true}
HttpResponse succeeded();
// {"error": "<sentence>"} with the status the error states.
HttpResponse refused(const std::exception& error);

// Info records of the refusals, on "zx4.api".
void logRefusal(std::string_view message, const std::exception& error);
void logTrackRefusal(std::string_view message, std::uint16_t trackId, const std::exception& error);

}  // namespace zx4::TrackAnswers
