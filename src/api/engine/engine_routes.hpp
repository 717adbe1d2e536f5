#pragma once
// The engine family: GET "/api/health", GET "/api/version", GET and POST
// "/api/engine/restart", GET and PUT "/api/engine/config". Changing devices
// means writing the wanted configuration and restarting the process; no
// route starts or reconfigures a running engine.

#include "api/api_services.hpp"
#include "server/http_router.hpp"

namespace zx4 {

void registerEngineRoutes(HTTPRouter& router, const APIServices& services);

}  // namespace zx4
