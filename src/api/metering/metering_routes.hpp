#pragma once
// The metering family: GET, PUT and PATCH "/api/metering/settings", the meter
// ballistics of the render core. A change is applied by the engine (render
// state, saved file), pushed to every "/ws/levels" client, then answered.

#include "api/api_services.hpp"
#include "server/http_router.hpp"

namespace zx4 {

void registerMeteringRoutes(HTTPRouter& router, const APIServices& services);

}  // namespace zx4
