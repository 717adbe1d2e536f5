#pragma once
// The answers of the view routes when something is refused or fails, and
// the log records of those failures. A store refusal answers the status
// its error states (httpStatus()) with the compact {"error":"<sentence>"};
// the routes' own refusals use the same compact form.

#include <cstddef>
#include <exception>
#include <string_view>

#include "server/http_message.hpp"
#include "settings/track_view_store_error.hpp"

namespace zx4::TrackViewAnswers {

// The routes' body cap; a longer body is refused like an unreadable one.
inline constexpr std::size_t kBodyLimit = 10'240;

// What a route logs when it fails: the store's refusals at warning, any
// other failure at error.
struct FailureRecords {
  std::string_view refused;
  std::string_view failed;
};

// 400 {"error":"Invalid view ID"}.
HTTPResponse invalidViewId();
// 400 {"error":"Invalid request body"}, after logging `error` as a failure.
HTTPResponse invalidBody(const FailureRecords& records, const std::exception& error);
// The store's refusal, logged at warning with its case.
HTTPResponse trackViewError(const FailureRecords& records, const TrackViewStoreError& error);
// Any other failure, logged at error: the generic error object with the
// status the error states.
HTTPResponse failed(const FailureRecords& records, const std::exception& error);

}  // namespace zx4::TrackViewAnswers
