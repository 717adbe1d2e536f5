#include "api/tracks/track_routes.hpp"

#include "api/tracks/track_request_values.hpp"
#include "api/tracks/track_route_handlers.hpp"

namespace zx4 {

std::optional<std::uint16_t> pathTrackId(const HttpRequest& request) {
  const auto segment = request.parameters.get("id");
  return segment ? parseTrackId(*segment) : std::nullopt;
}

// The router prefers the literal segments "all" and "one-to-one" to ":id"
// whatever the order, so the table keeps the family's own order.
void registerTrackRoutes(HttpRouter& router, const ApiServices& services) {
  const auto engine = services.engine;
  const auto hub = services.stateHub;
  router.get("/api/tracks", [engine](HttpRequest&) { return listTracks(*engine); });
  router.post("/api/tracks/create",
              [engine, hub](HttpRequest& request) { return createTrack(request, *engine, *hub); });
  router.post("/api/tracks/renumber",
              [engine, hub](HttpRequest& request) { return renumberTracks(request, *engine, *hub); },
              RouteOptions{kDefaultBodyLimit});
  router.del("/api/tracks/:id", [engine, hub](HttpRequest& request) { return deleteTrack(request, *engine, *hub); });
  router.patch("/api/tracks/:id",
               [engine, hub](HttpRequest& request) { return updateTrack(request, *engine, *hub); });
  router.patch("/api/tracks/all",
               [engine, hub](HttpRequest& request) { return updateAllTracks(request, *engine, *hub); });
  router.patch("/api/tracks/one-to-one", [engine, hub](HttpRequest&) { return mapInputsOneToOne(*engine, *hub); });
  router.get("/api/tracks/:id", [engine](HttpRequest& request) { return readTrack(request, *engine); });
  router.get("/api/tracks/:id/metering",
             [engine](HttpRequest& request) { return readTrackMetering(request, *engine); });
}

}  // namespace zx4
