#pragma once
// The route families the server serves, each registered once, in the order
// of the route table. A new family is a folder src/api/<family>/ with its
// register<Family>Routes(router, services) and one line in
// route_families.cpp; src/api/CMakeLists.txt picks up its sources.

#include "api/api_services.hpp"
#include "server/http_router.hpp"
#include "server/websocket_router.hpp"

namespace zx4 {

void registerRouteFamilies(HTTPRouter& router, const APIServices& services);
void registerWebSocketFamilies(WebSocketRouter& router, const APIServices& services);

}  // namespace zx4
