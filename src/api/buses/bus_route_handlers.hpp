#pragma once
// The handlers of the bus routes, one factory each, and what they share:
// reading path ids and answering every error. A handler refuses in a fixed
// order (path ids, then the existence checks its route makes, then the
// body, then the service's own refusals) and always answers.

#include <memory>
#include <optional>
#include <string_view>

#include "api/answer_pool.hpp"
#include "api/buses/bus_error_response.hpp"
#include "common/uuid.hpp"
#include "server/http_router.hpp"

namespace zx4 {

class BusService;

namespace BusRouteHandlers {

using Service = std::shared_ptr<BusService>;

// Whole buses (bus_whole_routes.cpp).
// Written out on `answerPool` (none: where the handler runs).
HTTPHandler listBuses(Service service, AnswerPool answerPool);
HTTPHandler getBus(Service service);
HTTPHandler createBus(Service service);
HTTPHandler updateBus(Service service);
HTTPHandler deleteBus(Service service);
HTTPHandler reloadBuses(Service service);
HTTPHandler storagePath(Service service);

// Sends and consumers (bus_member_routes.cpp).
HTTPHandler listSources(Service service);
HTTPHandler addSource(Service service);
HTTPHandler updateSource(Service service);
HTTPHandler removeSource(Service service);
HTTPHandler listConsumers(Service service);
HTTPHandler addConsumer(Service service);
HTTPHandler removeConsumer(Service service);

// The UUID in the path segment `name`, in either letter case.
inline std::optional<UUID> pathId(const HTTPRequest& request, std::string_view name) {
  const auto text = request.parameters.get(name);
  if (!text) return std::nullopt;
  return UUID::parse(*text);
}

inline HTTPResponse invalidBusId() { return BusRouteHelpers::compactError(HTTPStatuses::badRequest, "Invalid bus ID"); }
inline HTTPResponse invalidIds() { return BusRouteHelpers::compactError(HTTPStatuses::badRequest, "Invalid IDs"); }

// Runs `handle` and answers whatever it throws through the bus error answer.
template <typename Handle>
HTTPHandler answeringErrors(Handle handle) {
  return [handle = std::move(handle)](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    try {
      co_return co_await handle(request);
    } catch (const std::exception& error) {
      co_return BusRouteHelpers::errorResponse(error);
    }
  };
}

}  // namespace BusRouteHandlers
}  // namespace zx4
