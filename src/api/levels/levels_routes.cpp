#include "api/levels/levels_routes.hpp"

#include "engine/audio_engine.hpp"
#include "engine/status/status_json.hpp"
#include "server/json_serializer.hpp"

namespace zx4 {

void registerLevelsRoutes(HttpRouter& router, const ApiServices& services) {
  router.get("/api/levels", [engine = services.engine](HttpRequest&) -> asio::awaitable<HttpResponse> {
    co_return HttpResponse::json(HttpStatuses::ok, JSONSerializer::serialize(engine->getEngineStatus()));
  });
  router.get("/api/levels/channels", [engine = services.engine](HttpRequest&) -> asio::awaitable<HttpResponse> {
    co_return HttpResponse::json(HttpStatuses::ok, JSONSerializer::serializeChannels(engine->getMeteringSnapshot()));
  });
}

}  // namespace zx4
