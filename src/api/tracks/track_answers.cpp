/*
 * Keeps the status and wording of the track answers in one place: fixed refusals go through one
 * helper, while a caught exception is passed on whole to make its own answer.
 */
#include "api/tracks/track_answers.hpp"

#include <string>

#include "common/json/error_objects.hpp"
#include "common/logging/log.hpp"

namespace zx4::TrackAnswers {
namespace {

// Without a code the object carries no "error" member, which is how noSuchTrack differs from
// trackNotFound although both are 404.
HTTPResponse result(HTTPStatus status, std::optional<std::string_view> code) {
  return HTTPResponse::json(status, JSONSerializer::serializeSimpleResult(false, code));
}

}  // namespace

HTTPResponse invalidId() { return result(HTTPStatuses::badRequest, "invalid_id"); }
HTTPResponse invalidBody() { return result(HTTPStatuses::badRequest, "invalid_body"); }
HTTPResponse maxTracksReached() { return result(HTTPStatuses::badRequest, "max_tracks_reached"); }
HTTPResponse trackNotFound() { return result(HTTPStatuses::notFound, "track_not_found"); }
HTTPResponse noSuchTrack() { return result(HTTPStatuses::notFound, std::nullopt); }
HTTPResponse succeeded() { return HTTPResponse::json(HTTPStatuses::ok, JSONSerializer::serializeSimpleResult(true)); }
HTTPResponse refused(const std::exception& error) { return HTTPResponse::error(error); }

void logRefusal(std::string_view message, const std::exception& error) {
  Log::api().info(message, {{"error", error.what()}});
}

// The id enters the record as decimal text, so track 7 is logged as "7".
void logTrackRefusal(std::string_view message, std::uint16_t trackId, const std::exception& error) {
  Log::api().info(message, {{"trackId", std::to_string(trackId)}, {"error", error.what()}});
}

}  // namespace zx4::TrackAnswers
