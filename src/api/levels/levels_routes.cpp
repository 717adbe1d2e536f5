#include "api/levels/levels_routes.hpp"

#include "common/logging/log.hpp"
#include "engine/audio_engine.hpp"
#include "engine/status/status_json.hpp"
#include "server/json_serializer.hpp"

namespace zx4 {
namespace {

// The answer reports the requested value; the save follows 500 ms after the
// last of a burst of calls.
HttpResponse switchMonitoring(AudioEngine& engine, bool enabled) {
  Log::api().debug(enabled ? "Enabling monitoring" : "Disabling monitoring");
  engine.setMonitoringEnabled(enabled);
  return HttpResponse::json(HttpStatuses::ok, JSONSerializer::serializeStatus("ok", {{"monitoring", enabled}}));
}

}  // namespace

void LevelsRoutes::registerRoutes(HttpRouter& router, std::shared_ptr<AudioEngine> engine) {
  router.get("/api/levels", [engine](HttpRequest&) -> asio::awaitable<HttpResponse> {
    co_return HttpResponse::json(HttpStatuses::ok, JSONSerializer::serialize(engine->getEngineStatus()));
  });
  router.get("/api/levels/channels", [engine](HttpRequest&) -> asio::awaitable<HttpResponse> {
    co_return HttpResponse::json(HttpStatuses::ok, JSONSerializer::serializeChannels(engine->getMeteringSnapshot()));
  });
}

void MonitoringRoutes::registerRoutes(HttpRouter& router, std::shared_ptr<AudioEngine> engine) {
  router.post("/api/monitoring/enable", [engine](HttpRequest&) -> asio::awaitable<HttpResponse> {
    co_return switchMonitoring(*engine, true);
  });
  router.post("/api/monitoring/disable", [engine](HttpRequest&) -> asio::awaitable<HttpResponse> {
    co_return switchMonitoring(*engine, false);
  });
}

}  // namespace zx4
