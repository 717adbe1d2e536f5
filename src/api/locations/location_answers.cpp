#include "api/locations/location_answers.hpp"

#include "api/compact_error.hpp"

namespace zx4::LocationAnswers {

HttpResponse invalidLocationId() { return compactError(HttpStatuses::badRequest, "Invalid location ID"); }

HttpResponse locationNotFound() { return compactError(HttpStatuses::notFound, "Location not found"); }

HttpResponse invalidBody() { return compactError(HttpStatuses::badRequest, "Invalid request body"); }

HttpResponse locationError(const LocationStoreError& error) { return compactError(error.httpStatus(), error.what()); }

HttpResponse recordingActive(EngagedTrackCounts engaged) {
  return recordingActiveError("location convention", engaged.armed, engaged.recording);
}

HttpResponse failed(const std::exception& error) { return HttpResponse::error(error); }

}  // namespace zx4::LocationAnswers
