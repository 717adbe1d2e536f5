#include "api/recording_control/recording_control_routes.hpp"

#include "api/recording_control/recording_control_handlers.hpp"

namespace zx4 {

void registerRecordingControlRoutes(HttpRouter& router, const ApiServices& services) {
  namespace Handlers = RecordingControlHandlers;
  const auto engine = services.engine;
  const auto hub = services.stateHub;
  router.post("/api/recording/prepare/:trackId",
              [engine](HttpRequest& request) { return Handlers::prepare(request, *engine); });
  router.post("/api/recording/start/:trackId",
              [engine, hub](HttpRequest& request) { return Handlers::start(request, *engine, *hub); });
  router.post("/api/recording/stop/:trackId",
              [engine, hub](HttpRequest& request) { return Handlers::stop(request, *engine, *hub); });
  router.post("/api/recording/stop-all", [engine, hub](HttpRequest&) { return Handlers::stopAll(*engine, *hub); });
  router.get("/api/recording/stats", [engine](HttpRequest&) { return Handlers::stats(*engine); });
  router.get("/api/recording/track/:trackId/status",
             [engine](HttpRequest& request) { return Handlers::trackStatus(request, *engine); });
}

}  // namespace zx4
