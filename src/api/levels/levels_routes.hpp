#pragma once
// The levels family, for clients that poll instead of holding "/ws/levels":
// GET "/api/levels" (the engine status with its meters) and
// GET "/api/levels/channels" (the channel meters alone).

#include "api/api_services.hpp"
#include "server/http_router.hpp"

namespace zx4 {

void registerLevelsRoutes(HTTPRouter& router, const APIServices& services);

}  // namespace zx4
