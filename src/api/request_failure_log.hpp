#pragma once
// The log record of a request that failed, at the level its answer calls
// for: a refusal (a 4xx answer: the request asked for what the system's
// state or rules do not allow, such as a recording of a stopped engine) is
// a warning, and only a fault of the system (a 5xx answer) is an error.

#include <exception>
#include <string_view>

#include "common/logging/log.hpp"

namespace zx4 {

// `metadata` gains the error's sentence as "error".
void logRequestFailure(std::string_view message, const std::exception& error, LogMetadata metadata = {});

}  // namespace zx4
