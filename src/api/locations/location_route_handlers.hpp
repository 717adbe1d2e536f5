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
HTTPHandler previewConvention(Naming naming);
HTTPHandler changeConvention(Naming naming, Hub hub);

// The registry (location_registry_routes.cpp).
HTTPHandler listLocations(Store store);
HTTPHandler getLocation(Store store);
HTTPHandler createLocation(Store store);
HTTPHandler updateLocation(Store store);
HTTPHandler deleteLocation(Store store);
HTTPHandler reloadLocations(Naming naming, Store store, Hub hub);
HTTPHandler storage(Store store);

// The UUID in the path segment "id", in either letter case.
inline std::optional<UUID> pathId(const HTTPRequest& request) {
  const auto text = request.parameters.get("id");
  if (!text) return std::nullopt;
  return UUID::parse(*text);
}

}  // namespace LocationRouteHandlers
}  // namespace zx4
