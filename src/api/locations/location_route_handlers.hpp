#pragma once
// The handlers of the location routes, one factory each. A handler refuses
// in a fixed order (the path id, then the body, then the registry's or the
// engine's own refusals) and always answers. The registry routes push
// nothing to live clients; a convention the engine adopts, by a change or a
// reload, is pushed before the answer.

#include <memory>
#include <optional>

#include "common/uuid.hpp"
#include "server/http_router.hpp"

namespace zx4 {

class LocationStore;
class NamingService;
class StateHub;

namespace LocationRouteHandlers {

using Naming = std::shared_ptr<NamingService>;
using Store = std::shared_ptr<LocationStore>;
using Hub = std::shared_ptr<StateHub>;

// The convention (location_convention_routes.cpp).
HttpHandler previewConvention(Naming naming);
HttpHandler changeConvention(Naming naming, Hub hub);

// The registry (location_registry_routes.cpp).
HttpHandler listLocations(Store store);
HttpHandler getLocation(Store store);
HttpHandler createLocation(Store store);
HttpHandler updateLocation(Store store);
HttpHandler deleteLocation(Store store);
HttpHandler reloadLocations(Naming naming, Store store, Hub hub);
HttpHandler storage(Store store);

// The UUID in the path segment "id", in either letter case.
inline std::optional<Uuid> pathId(const HttpRequest& request) {
  const auto text = request.parameters.get("id");
  if (!text) return std::nullopt;
  return Uuid::parse(*text);
}

}  // namespace LocationRouteHandlers
}  // namespace zx4
