/*
 * Binds the recording control paths to their handlers, passing each one only the services it uses.
 */
#include "api/recording_control/recording_control_routes.hpp"

#include "api/recording_control/recording_control_handlers.hpp"
#include "engine/services/recording_service.hpp"
#include "engine/services/track_service.hpp"

namespace zx4 {

void registerRecordingControlRoutes(HTTPRouter& router, const APIServices& services) {
  namespace Handlers = RecordingControlHandlers;
  // Copied into locals so the lambdas can capture them by value: they run on later requests, after
  // this function and its `services` reference are done with.
  const auto recording = services.recording;
  const auto tracks = services.tracks;
  const auto hub = services.stateHub;
  // The track table is asked for on each request, not at registration. The handler is a coroutine
  // holding references, so the request must outlive the awaitable returned here.
  router.post("/api/recording/prepare/:trackId", [recording, tracks](HTTPRequest& request) {
    return Handlers::prepare(request, *recording, tracks->trackTable());
  });
  router.post("/api/recording/start/:trackId", [recording, tracks, hub](HTTPRequest& request) {
    return Handlers::start(request, *recording, tracks->trackTable(), *hub);
  });
  router.post("/api/recording/stop/:trackId",
              [recording, hub](HTTPRequest& request) { return Handlers::stop(request, *recording, *hub); });
  router.post("/api/recording/stop-all",
              [recording, hub](HTTPRequest&) { return Handlers::stopAll(*recording, *hub); });
  router.get("/api/recording/stats", [recording](HTTPRequest&) { return Handlers::stats(*recording); });
  router.get("/api/recording/track/:trackId/status",
             [recording](HTTPRequest& request) { return Handlers::trackStatus(request, *recording); });
}

}  // namespace zx4
