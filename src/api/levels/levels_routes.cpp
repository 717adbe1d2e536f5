/*
 * Registers two GET routes that ask the status service anew on each request and keep nothing
 * between requests.
 */
#include "api/levels/levels_routes.hpp"

#include "engine/services/status_service.hpp"
#include "engine/status/status_json.hpp"
#include "server/json_serializer.hpp"

namespace zx4 {

void registerLevelsRoutes(HTTPRouter& router, const APIServices& services) {
  // Only the status pointer is captured, so the handler does not depend on the services reference
  // after registration.
  router.get("/api/levels", [status = services.status](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    co_return HTTPResponse::json(HTTPStatuses::ok, JSONSerializer::serialize(status->getEngineStatus()));
  });
  router.get("/api/levels/channels", [status = services.status](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    co_return HTTPResponse::json(HTTPStatuses::ok, JSONSerializer::serializeChannels(status->getMeteringSnapshot()));
  });
}

}  // namespace zx4
