#pragma once
// The mapping from a thrown error to the HTTP status of the answer.

#include <exception>

#include "common/http_status.hpp"

namespace zx4::ResponseBuilder {

// The status the error states (every TypedError states one); any other error
// is a 500.
HTTPStatus httpStatus(const std::exception& error);

}  // namespace zx4::ResponseBuilder
