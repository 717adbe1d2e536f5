/*
 * Binds the recording settings paths to their handlers. Handlers take plain references, so the
 * captures in each closure must keep the services alive until the handler's coroutine ends.
 */
#include "api/recording/recording_routes.hpp"

#include "api/recording/recording_route_handlers.hpp"
#include "engine/services/track_service.hpp"

namespace zx4 {

// The router prefers the literal "validate" segment, so the table keeps the
// family's own order.
void registerRecordingRoutes(HTTPRouter& router, const APIServices& services) {
  const auto service = services.settings;
  const auto tracks = services.tracks;
  const auto naming = services.naming;
  const auto hub = services.stateHub;
  // The pool is a bare pointer that the handlers do not own, so it must outlive the routes
  // registered here.
  BlockingPool* const pool = services.blockingPool;
  router.get("/api/recording/settings", [service](HTTPRequest&) { return readRecordingSettings(*service); });
  router.put("/api/recording/settings", [service, tracks, hub, pool](HTTPRequest& request) {
    // The track table is asked for on each request, not once at registration.
    return replaceRecordingSettings(request, *service, tracks->trackTable(), *hub, *pool);
  });
  router.patch("/api/recording/settings", [service, tracks, hub, pool](HTTPRequest& request) {
    return patchRecordingSettings(request, *service, tracks->trackTable(), *hub, *pool);
  });
  router.get("/api/recording/filename-preview",
             [naming](HTTPRequest& request) { return previewFileNames(request, *naming); });
  router.get("/api/recording/settings/validate",
             [service, pool](HTTPRequest&) { return validateRecordingFolders(*service, *pool); });
}

}  // namespace zx4
