#pragma once
// The answers of the bus routes when something is refused or fails. Every
// error states its own status (httpStatus()), so nothing here reads the
// sentence to choose one. The body is the compact {"error":"<sentence>"},
// with "busName" beside it for the protected bus's refusals; a body over
// the routes' cap answers 413 with the generic error object.

#include <cstddef>
#include <exception>
#include <string_view>

#include "api/compact_error.hpp"
#include "server/http_message.hpp"

namespace zx4::BusRouteHelpers {

// The routes' body cap.
inline constexpr std::size_t kBodyLimit = 1'048'576;

HTTPResponse errorResponse(const std::exception& error);
// 409 {"error":"<message>","busName":"<name>"}.
HTTPResponse protectedBusResponse(std::string_view message, std::string_view busName);
using ::zx4::compactError;

}  // namespace zx4::BusRouteHelpers
