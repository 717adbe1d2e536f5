/*
 * Maps each refusal or failure of the location routes to an HTTP response, using fixed sentences
 * for the routes' own refusals and the error's own status and sentence for the registry's.
 */
#include "api/locations/location_answers.hpp"

#include "api/compact_error.hpp"

namespace zx4::LocationAnswers {

HTTPResponse invalidLocationId() { return compactError(HTTPStatuses::badRequest, "Invalid location ID"); }

HTTPResponse locationNotFound() { return compactError(HTTPStatuses::notFound, "Location not found"); }

HTTPResponse invalidBody() { return compactError(HTTPStatuses::badRequest, "Invalid request body"); }

HTTPResponse locationError(const LocationStoreError& error) { return compactError(error.httpStatus(), error.what()); }

// Armed is passed before recording, matching the order of the counts in the answer.
HTTPResponse recordingActive(EngagedTrackCounts engaged) {
  return recordingActiveError("location convention", engaged.armed, engaged.recording);
}

HTTPResponse failed(const std::exception& error) { return HTTPResponse::error(error); }

}  // namespace zx4::LocationAnswers
