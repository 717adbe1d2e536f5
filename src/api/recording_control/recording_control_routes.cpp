#include "api/recording_control/recording_control_routes.hpp"

#include "api/recording_control/recording_control_handlers.hpp"
#include "engine/services/recording_service.hpp"
#include "engine/services/track_service.hpp"

namespace zx4 {

void registerRecordingControlRoutes(HttpRouter& router, const ApiServices& services) {
  namespace Handlers = RecordingControlHandlers;
  const auto recording = services.recording;
  const auto tracks = services.tracks;
  const auto hub = services.stateHub;
  router.post("/api/recording/prepare/:trackId", [recording, tracks](HttpRequest& request) {
    return Handlers::prepare(request, *recording, tracks->trackTable());
  });
  router.post("/api/recording/start/:trackId", [recording, tracks, hub](HttpRequest& request) {
    return Handlers::start(request, *recording, tracks->trackTable(), *hub);
  });
  router.post("/api/recording/stop/:trackId",
              [recording, hub](HttpRequest& request) { return Handlers::stop(request, *recording, *hub); });
  router.post("/api/recording/stop-all",
              [recording, hub](HttpRequest&) { return Handlers::stopAll(*recording, *hub); });
  router.get("/api/recording/stats", [recording](HttpRequest&) { return Handlers::stats(*recording); });
  router.get("/api/recording/track/:trackId/status",
             [recording](HttpRequest& request) { return Handlers::trackStatus(request, *recording); });
}

}  // namespace zx4
