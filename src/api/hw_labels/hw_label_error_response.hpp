#pragma once
// The answers of the label routes when something is refused or fails: the
// family's compact {"error":"<message>"}, with the status the error states
// (httpStatus()) for the store's refusals, and the generic error object for
// the routes that answer any failure in that form.

#include <cstddef>
#include <exception>
#include <string_view>

#include "api/compact_error.hpp"
#include "server/http_message.hpp"

namespace zx4::HWLabelRouteHelpers {

inline constexpr std::size_t kBodyLimit = 10'240;

using ::zx4::compactError;
// A store error in the compact form, with the store's sentence.
HTTPResponse storeError(const std::exception& error);
// {"error": "<message>"} with the status the error states.
HTTPResponse genericError(const std::exception& error);

HTTPResponse invalidLabelId();
HTTPResponse labelNotFound();
HTTPResponse invalidBody();

}  // namespace zx4::HWLabelRouteHelpers
