/*
 * Answers a mutating request with 403 when its Origin is neither the server's own nor on the
 * allowed list; other methods pass without the policy being asked.
 */
#include "server/origin_check.hpp"

#include "server/json_serializer.hpp"

namespace zx4 {

bool OriginPolicy::allows(const HTTPRequest& request) const {
  const auto origin = request.headers.first("Origin");
  // Clients that send no Origin header are let through.
  if (!origin) return true;
  if (const auto host = request.headers.first("Host")) {
    std::string own = request.secure ? "https://" : "http://";
    own += *host;
    if (*origin == own) return true;
  }
  return allowedOrigins_.find(std::string(*origin)) != allowedOrigins_.end();
}

bool isMutatingMethod(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

HTTPResponse originRefusal() {
  return HTTPResponse::json(HTTPStatuses::forbidden, JSONSerializer::serializeErrorMessage("Origin not allowed"));
}

MiddlewareStep OriginCheckMiddleware::before(const HTTPRequest& request) const {
  if (isMutatingMethod(request.method) && !policy_.allows(request)) return MiddlewareStep::answerWith(originRefusal());
  return MiddlewareStep::passOn();
}

}  // namespace zx4
