#include "api/monitoring/monitoring_routes.hpp"

#include "common/logging/log.hpp"
#include "engine/audio_engine.hpp"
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

void registerMonitoringRoutes(HttpRouter& router, const ApiServices& services) {
  router.post("/api/monitoring/enable", [engine = services.engine](HttpRequest&) -> asio::awaitable<HttpResponse> {
    co_return switchMonitoring(*engine, true);
  });
  router.post("/api/monitoring/disable", [engine = services.engine](HttpRequest&) -> asio::awaitable<HttpResponse> {
    co_return switchMonitoring(*engine, false);
  });
}

}  // namespace zx4
