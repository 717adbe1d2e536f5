#pragma once
// The NTP and time family: GET "/api/ntp/test" tries a server with a client
// of its own (one test at a time: another asked meanwhile is answered 409
// Conflict), GET "/api/ntp/status" and
// POST "/api/ntp/sync" read and drive the service's corrected clock, and
// GET "/api/time/now" answers the corrected time. Nothing here reads a body
// or logs: the service logs its exchanges.

#include "api/api_services.hpp"
#include "server/http_router.hpp"

namespace zx4 {

void registerNTPRoutes(HTTPRouter& router, const APIServices& services);

}  // namespace zx4
