#pragma once
// The monitor session routes under "/api/monitor/sessions": GET lists the
// live sessions, POST re-attaches a browser to its session (200) or gives
// it a new one (201). A new session's bus is brought into the render core
// and the bus list pushed before the answer, so the browser can open the
// bus's audio stream straight away.

#include "api/api_services.hpp"
#include "server/http_router.hpp"

namespace zx4 {

void registerMonitorSessionRoutes(HTTPRouter& router, const APIServices& services);

}  // namespace zx4
