#pragma once
// The handlers of the bus routes, one factory each, and what they share:
// reading path ids and answering every error. A handler refuses in a fixed
// order (path ids, then the existence checks its route makes, then the
// body, then the service's own refusals) and always answers.

#include <memory>
#include <optional>
#include <string_view>

#include "api/buses/bus_error_response.hpp"
#include "common/uuid.hpp"
#include "server/http_router.hpp"

namespace zx4 {

class BusService;

namespace BusRouteHandlers {

using Service = std::shared_ptr<BusService>;

// Whole buses (bus_whole_routes.cpp).
HttpHandler listBuses(Service service);
HttpHandler getBus(Service service);
HttpHandler createBus(Service service);
HttpHandler updateBus(Service service);
HttpHandler deleteBus(Service service);
HttpHandler reloadBuses(Service service);
HttpHandler storagePath(Service service);

// Sends and consumers (bus_member_routes.cpp).
HttpHandler listSources(Service service);
HttpHandler addSource(Service service);
HttpHandler updateSource(Service service);
HttpHandler removeSource(Service service);
HttpHandler listConsumers(Service service);
HttpHandler addConsumer(Service service);
HttpHandler removeConsumer(Service service);

// The UUID in the path segment `name`, in either letter case.
inline std::optional<Uuid> pathId(const HttpRequest& request, std::string_view name) {
  const auto text = request.parameters.get(name);
  if (!text) return std::nullopt;
  return Uuid::parse(*text);
}

inline HttpResponse invalidBusId() { return BusRouteHelpers::compactError(HttpStatuses::badRequest, "Invalid bus ID"); }
inline HttpResponse invalidIds() { return BusRouteHelpers::compactError(HttpStatuses::badRequest, "Invalid IDs"); }

// Runs `handle` and answers whatever it throws through the bus error answer.
template <typename Handle>
HttpHandler answeringErrors(Handle handle) {
  return [handle = std::move(handle)](HttpRequest& request) -> asio::awaitable<HttpResponse> {
    try {
      co_return co_await handle(request);
    } catch (const std::exception& error) {
      co_return BusRouteHelpers::errorResponse(error);
    }
  };
}

}  // namespace BusRouteHandlers
}  // namespace zx4
