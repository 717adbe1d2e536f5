#include "api/monitoring/monitoring_routes.hpp"

#include "common/logging/log.hpp"
#include "engine/services/settings_service.hpp"
#include "server/json_serializer.hpp"

namespace zx4 {
namespace {

// The answer reports the requested value; the save follows 500 ms after the
// last of a burst of calls.
HTTPResponse switchMonitoring(SettingsService& settings, bool enabled) {
  Log::api().debug(enabled ? "Enabling monitoring" : "Disabling monitoring");
  settings.setMonitoringEnabled(enabled);
  return HTTPResponse::json(HTTPStatuses::ok, JSONSerializer::serializeStatus("ok", {{"monitoring", enabled}}));
}

}  // namespace

void registerMonitoringRoutes(HTTPRouter& router, const APIServices& services) {
  router.post("/api/monitoring/enable", [settings = services.settings](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    co_return switchMonitoring(*settings, true);
  });
  router.post("/api/monitoring/disable", [settings = services.settings](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    co_return switchMonitoring(*settings, false);
  });
}

}  // namespace zx4
