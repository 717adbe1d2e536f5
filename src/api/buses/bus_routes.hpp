#pragma once
// The bus routes under "/api/buses": the buses, their sends and their
// consumers, the reload of "buses.json" and where that file lies. Every
// change goes through the bus service, which saves it, brings the render
// core in line and broadcasts the bus list before the route answers.

#include "api/api_services.hpp"
#include "server/http_router.hpp"

namespace zx4 {

void registerBusRoutes(HTTPRouter& router, const APIServices& services);

}  // namespace zx4
