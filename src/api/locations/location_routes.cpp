#include "api/locations/location_routes.hpp"

#include "api/locations/location_answers.hpp"
#include "api/locations/location_route_handlers.hpp"

namespace zx4 {

// In the order of the route table. "convention", "reload" and "storage" are
// literal segments, which the router prefers to ":id" whatever the order.
void registerLocationRoutes(HTTPRouter& router, const APIServices& services) {
  using namespace LocationRouteHandlers;
  const Naming naming = services.naming;
  const Store store = services.locationStore;
  const Hub hub = services.stateHub;
  const RouteOptions withBody{LocationAnswers::kBodyLimit};
  auto locations = router.group("api/locations");
  locations.get("convention", previewConvention(naming));
  locations.put("convention", changeConvention(naming, hub), withBody);
  locations.get("", listLocations(store));
  locations.get(":id", getLocation(store));
  locations.post("", createLocation(store), withBody);
  locations.put(":id", updateLocation(store), withBody);
  locations.del(":id", deleteLocation(store));
  locations.post("reload", reloadLocations(naming, store, hub));
  locations.get("storage", storage(store));
}

}  // namespace zx4
