#include "api/locations/location_answers.hpp"

#include <string_view>

#include "api/compact_error.hpp"
#include "common/json/json_writer.hpp"

namespace zx4::LocationAnswers {

HttpResponse invalidLocationId() { return compactError(HttpStatuses::badRequest, "Invalid location ID"); }

HttpResponse locationNotFound() { return compactError(HttpStatuses::notFound, "Location not found"); }

HttpResponse invalidBody() { return compactError(HttpStatuses::badRequest, "Invalid request body"); }

HttpResponse locationError(const LocationStoreError& error) { return compactError(error.httpStatus(), error.what()); }

HttpResponse recordingActive(EngagedTrackCounts engaged) {
  json::JsonWriter writer;
  writer.beginObject()
      .member("error", "Cannot change location convention while recording or armed")
      .member("code", "RECORDING_ACTIVE")
      .member("armedTracks", engaged.armed)
      .member("recordingTracks", engaged.recording)
      .endObject();
  return HttpResponse::json(HttpStatuses::conflict, writer.take());
}

HttpResponse failed(const std::exception& error) { return HttpResponse::error(error); }

}  // namespace zx4::LocationAnswers
