#include "api/track_views/track_view_answers.hpp"

#include "api/compact_error.hpp"
#include "common/json/json_writer.hpp"
#include "common/logging/log.hpp"

namespace zx4::TrackViewAnswers {

HttpResponse invalidViewId() { return compactError(HttpStatuses::badRequest, "Invalid view ID"); }

HttpResponse invalidBody(const FailureRecords& records, const std::exception& error) {
  Log::api().error(records.failed, {{"error", error.what()}});
  return compactError(HttpStatuses::badRequest, "Invalid request body");
}

HttpResponse trackViewError(const FailureRecords& records, const TrackViewStoreError& error) {
  Log::api().warning(records.refused, {{"error", error.caseText()}});
  return compactError(error.httpStatus(), error.what());
}

HttpResponse failed(const FailureRecords& records, const std::exception& error) {
  Log::api().error(records.failed, {{"error", error.what()}});
  return HttpResponse::error(error);
}

}  // namespace zx4::TrackViewAnswers
