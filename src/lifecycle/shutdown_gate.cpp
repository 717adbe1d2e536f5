#include "lifecycle/shutdown_gate.hpp"

#include "server/json_serializer.hpp"

namespace zx4 {
namespace {

bool mutates(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

}  // namespace

asio::awaitable<HttpResponse> ShutdownGateMiddleware::handle(HttpRequest& request, MiddlewareNext next) {
  if (!mutates(request.method) || !shutdownUnderWay_()) co_return co_await next();
  co_return HttpResponse::json(httpStatus(503), JSONSerializer::serializeErrorMessage(
                                                    "The engine is shutting down; the request was not applied"));
}

}  // namespace zx4
