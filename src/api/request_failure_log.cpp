/*
 * Records a failed request in the API log, taking the severity from the HTTP status its exception
 * maps to.
 */
#include "api/request_failure_log.hpp"

#include <utility>

#include "server/response_builder.hpp"

namespace zx4 {

void logRequestFailure(std::string_view message, const std::exception& error, LogMetadata metadata) {
  // A 404 is logged as a warning, a 500 as an error.
  const bool refused = ResponseBuilder::httpStatus(error).code < 500;
  metadata.emplace_back("error", error.what());
  Log::api().log(refused ? LogLevel::warning : LogLevel::error, message, metadata);
}

}  // namespace zx4
