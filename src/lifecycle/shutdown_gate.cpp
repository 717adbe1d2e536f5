/*
 * Answers POST, PUT, PATCH and DELETE requests with 503 while the given check reports a shutdown,
 * and passes other requests on.
 */
#include "lifecycle/shutdown_gate.hpp"

#include "server/json_serializer.hpp"

namespace zx4 {
namespace {

bool mutates(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

}  // namespace

MiddlewareStep ShutdownGateMiddleware::before(const HTTPRequest& request) const {
  // The method is tested first, so reads do not call the check.
  if (!mutates(request.method) || !shutdownUnderWay_()) return MiddlewareStep::passOn();
  return MiddlewareStep::answerWith(HTTPResponse::json(
      httpStatus(503), JSONSerializer::serializeErrorMessage("The engine is shutting down; the request was not applied")));
}

}  // namespace zx4
