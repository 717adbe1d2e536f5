/*
 * Binds the track paths to their handlers through small lambdas. Each lambda holds shared pointers
 * and passes plain references on, so the coroutine it returns relies on the lambda staying
 * registered until the request is done.
 */
#include "api/tracks/track_routes.hpp"

#include "api/tracks/track_request_values.hpp"
#include "api/tracks/track_route_handlers.hpp"

namespace zx4 {

// A missing segment and a malformed one look the same to the handlers.
std::optional<std::uint16_t> pathTrackId(const HTTPRequest& request) {
  const auto segment = request.parameters.get("id");
  return segment ? parseTrackId(*segment) : std::nullopt;
}

// The router prefers the literal segments "all" and "one-to-one" to ":id"
// whatever the order, so the table keeps the family's own order.
void registerTrackRoutes(HTTPRouter& router, const APIServices& services) {
  const auto tracks = services.tracks;
  const auto hub = services.stateHub;
  // The pool is captured and passed by value, so the list coroutine has its own copy.
  router.get("/api/tracks", [tracks, pool = services.answerPool](HTTPRequest& request) {
    return listTracks(request, *tracks, pool);
  });
  router.post("/api/tracks/create",
              [tracks, hub](HTTPRequest& request) { return createTrack(request, *tracks, *hub); });
  // The one route here registered with a body limit, as its ids come in the body; createTrack, by
  // contrast, reads the query.
  router.post("/api/tracks/renumber",
              [tracks, hub](HTTPRequest& request) { return renumberTracks(request, *tracks, *hub); },
              RouteOptions{kDefaultBodyLimit});
  router.del("/api/tracks/:id", [tracks, hub](HTTPRequest& request) { return deleteTrack(request, *tracks, *hub); });
  router.patch("/api/tracks/:id",
               [tracks, hub](HTTPRequest& request) { return updateTrack(request, *tracks, *hub); });
  router.patch("/api/tracks/all",
               [tracks, hub](HTTPRequest& request) { return updateAllTracks(request, *tracks, *hub); });
  // Takes nothing from the request, so the handler is not given it.
  router.patch("/api/tracks/one-to-one", [tracks, hub](HTTPRequest&) { return mapInputsOneToOne(*tracks, *hub); });
  router.get("/api/tracks/:id", [tracks](HTTPRequest& request) { return readTrack(request, *tracks); });
  router.get("/api/tracks/:id/metering",
             [tracks](HTTPRequest& request) { return readTrackMetering(request, *tracks); });
}

}  // namespace zx4
