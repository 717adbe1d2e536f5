/*
 * Lists the monitor sessions and opens them for browsers. Opening asks the session service to
 * attach to a known session or create one; the outcome carries a bus only in the second case, and
 * that decides between a 200 and a 201. A new bus must be announced before its session is
 * serialized, because the answer includes the slot. Failures on the opening path are turned into
 * answers in one place, the handler itself.
 */
#include "api/monitor_sessions/monitor_session_routes.hpp"

#include <memory>

#include "api/buses/bus_error_response.hpp"
#include "api/monitor_sessions/monitor_session_json.hpp"
#include "api/monitor_sessions/monitor_session_request.hpp"
#include "buses/bus_service.hpp"
#include "common/logging/log.hpp"
#include "monitoring/monitor_session_error.hpp"
#include "monitoring/monitor_session_service.hpp"
#include "monitoring/session_registry.hpp"

namespace zx4 {
namespace {

using Registry = std::shared_ptr<SessionRegistry>;
using Service = std::shared_ptr<MonitorSessionService>;
using Buses = std::shared_ptr<BusService>;

HTTPHandler listSessions(Registry registry, Buses buses) {
  return [registry, buses](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
    // The sessions and the clock reading come from one snapshot, so the idle times in a list are
    // all measured against the same moment.
    const SessionsSnapshot snapshot = registry->snapshot();
    co_return HTTPResponse::json(
        HTTPStatuses::ok,
        MonitorSessionJSON::sessions(snapshot.sessions, buses->slots(), registry->limit(), snapshot.now));
  };
}

// Idle time is given as 0 because the browser has just attached. The slot is looked up now and
// left out if the bus has none.
HTTPResponse reattached(const MonitorSession& session, const BusService& buses) {
  Log::api().info("Monitor session reattached", {{"sessionId", session.id.text()}, {"busId", session.busId.text()}});
  return HTTPResponse::json(HTTPStatuses::ok, MonitorSessionJSON::session(session, buses.slot(session.busId), 0));
}

// The new bus gets its slot and its browser stream, and every live client
// sees it, before the browser hears of it.
asio::awaitable<HTTPResponse> created(const MonitorSession& session, const Bus& bus, BusService& buses) {
  // Awaited before the slot lookup below; with the order reversed, the answer could lack the slot
  // of the new bus.
  co_await buses.announceExternalBusMutation();
  Log::api().info("Monitor session created", {{"sessionId", session.id.text()},
                                              {"busId", session.busId.text()},
                                              {"name", session.name},
                                              {"clonedSources", bus.sources.size()}});
  co_return HTTPResponse::json(httpStatus(201), MonitorSessionJSON::session(session, buses.slot(session.busId), 0));
}

asio::awaitable<HTTPResponse> attachOrCreate(HTTPRequest& request, MonitorSessionService& service,
                                             BusService& buses) {
  MonitorSessionRequest body = MonitorSessionRequest::decode(request.body());
  // Both texts are moved out, so body must not be read after this call.
  MonitorSessionOutcome outcome = co_await service.attachOrCreate(std::move(body.sessionId), std::move(body.name));
  if (!outcome.createdBus) co_return reattached(outcome.session, buses);
  // Awaited here and not handed back unstarted, because created holds references into outcome,
  // which lives in this coroutine's frame.
  co_return co_await created(outcome.session, *outcome.createdBus, buses);
}

HTTPHandler openSession(Service service, Buses buses) {
  return [service, buses](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    try {
      // The co_await keeps the work inside the try, so exceptions from decoding, the service or
      // the announcement reach the handlers below. The session refusals are caught first, to get
      // their own bodies rather than the general bus error answer.
      co_return co_await attachOrCreate(request, *service, *buses);
    } catch (const MonitorSessionError& error) {
      co_return MonitorSessionAnswers::refusal(error);
    } catch (const std::exception& error) {
      co_return BusRouteHelpers::errorResponse(error);
    }
  };
}

}  // namespace

void registerMonitorSessionRoutes(HTTPRouter& router, const APIServices& services) {
  // Built once, over the same registry that the list route reads. The handler's captured copy of
  // the pointer keeps the service alive after this function returns.
  const auto service = std::make_shared<MonitorSessionService>(services.sessionRegistry, services.busStore);
  auto sessions = router.group("api/monitor/sessions");
  sessions.get("", listSessions(services.sessionRegistry, services.busService));
  sessions.post("", openSession(service, services.busService));
}

}  // namespace zx4
