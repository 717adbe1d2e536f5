#include "api/recording/recording_routes.hpp"

#include "api/recording/recording_route_handlers.hpp"

namespace zx4 {

// The router prefers the literal "validate" segment, so the table keeps the
// family's own order.
void registerRecordingRoutes(HttpRouter& router, const ApiServices& services) {
  const auto engine = services.engine;
  const auto hub = services.stateHub;
  BlockingPool* const pool = services.blockingPool;
  router.get("/api/recording/settings", [engine](HttpRequest&) { return readRecordingSettings(*engine); });
  router.put("/api/recording/settings", [engine, hub, pool](HttpRequest& request) {
    return replaceRecordingSettings(request, *engine, *hub, *pool);
  });
  router.patch("/api/recording/settings", [engine, hub, pool](HttpRequest& request) {
    return patchRecordingSettings(request, *engine, *hub, *pool);
  });
  router.get("/api/recording/filename-preview",
             [engine](HttpRequest& request) { return previewFileNames(request, *engine); });
  router.get("/api/recording/settings/validate",
             [engine, pool](HttpRequest&) { return validateRecordingFolders(*engine, *pool); });
}

}  // namespace zx4
