/*
 * Builds the error answers of the view routes and logs the failures, with the log texts supplied
 * by the calling route.
 */
#include "api/track_views/track_view_answers.hpp"

#include "api/compact_error.hpp"
#include "api/request_failure_log.hpp"
#include "common/json/json_writer.hpp"
#include "common/logging/log.hpp"

namespace zx4::TrackViewAnswers {

HTTPResponse invalidViewId() { return compactError(HTTPStatuses::badRequest, "Invalid view ID"); }

// The parser's own message goes to the log only; the client gets a fixed sentence.
HTTPResponse invalidBody(const FailureRecords& records, const std::exception& error) {
  Log::api().warning(records.failed, {{"error", error.what()}});
  return compactError(HTTPStatuses::badRequest, "Invalid request body");
}

// The log gets the error's case, the client its sentence.
HTTPResponse trackViewError(const FailureRecords& records, const TrackViewStoreError& error) {
  Log::api().warning(records.refused, {{"error", error.caseText()}});
  return compactError(error.httpStatus(), error.what());
}

HTTPResponse failed(const FailureRecords& records, const std::exception& error) {
  logRequestFailure(records.failed, error);
  return HTTPResponse::error(error);
}

}  // namespace zx4::TrackViewAnswers
