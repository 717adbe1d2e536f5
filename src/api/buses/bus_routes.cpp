#include "api/buses/bus_routes.hpp"

#include "api/buses/bus_route_handlers.hpp"

namespace zx4 {

// In the order of the route table. "reload" and "storage" are literal
// segments, which the router prefers to ":id" whatever the order.
void registerBusRoutes(HTTPRouter& router, const APIServices& services) {
  using namespace BusRouteHandlers;
  const Service service = services.busService;
  const RouteOptions withBody{BusRouteHelpers::kBodyLimit};
  auto buses = router.group("api/buses");
  buses.get("", listBuses(service, services.answerPool));
  buses.get(":id", getBus(service));
  buses.post("", createBus(service), withBody);
  buses.patch(":id", updateBus(service), withBody);
  buses.del(":id", deleteBus(service));
  buses.get(":id/sources", listSources(service));
  buses.post(":id/sources", addSource(service), withBody);
  buses.patch(":id/sources/:sourceId", updateSource(service), withBody);
  buses.del(":id/sources/:sourceId", removeSource(service));
  buses.get(":id/consumers", listConsumers(service));
  buses.post(":id/consumers", addConsumer(service), withBody);
  buses.del(":id/consumers/:consumerId", removeConsumer(service));
  buses.post("reload", reloadBuses(service));
  buses.get("storage", storagePath(service));
}

}  // namespace zx4
