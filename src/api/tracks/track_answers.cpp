#include "api/tracks/track_answers.hpp"

#include <string>

#include "common/json/error_objects.hpp"
#include "common/logging/log.hpp"

namespace zx4::TrackAnswers {
namespace {

HttpResponse result(HttpStatus status, std::optional<std::string_view> code) {
  return HttpResponse::json(status, JSONSerializer::serializeSimpleResult(false, code));
}

}  // namespace

HttpResponse invalidId() { return result(HttpStatuses::badRequest, "invalid_id"); }
HttpResponse invalidBody() { return result(HttpStatuses::badRequest, "invalid_body"); }
HttpResponse maxTracksReached() { return result(HttpStatuses::badRequest, "max_tracks_reached"); }
HttpResponse trackNotFound() { return result(HttpStatuses::notFound, "track_not_found"); }
HttpResponse noSuchTrack() { return result(HttpStatuses::notFound, std::nullopt); }
HttpResponse succeeded() { return HttpResponse::json(HttpStatuses::ok, JSONSerializer::serializeSimpleResult(true)); }
HttpResponse refused(const std::exception& error) { return HttpResponse::error(error); }

void logRefusal(std::string_view message, const std::exception& error) {
  Log::api().info(message, {{"error", error.what()}});
}

void logTrackRefusal(std::string_view message, std::uint16_t trackId, const std::exception& error) {
  Log::api().info(message, {{"trackId", std::to_string(trackId)}, {"error", error.what()}});
}

}  // namespace zx4::TrackAnswers
