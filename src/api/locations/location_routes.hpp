#pragma once
// The location routes under "/api/locations": the registry of recording
// locations (read as a tree or a flat list, one location, create, update,
// delete, reload, where its file lives) and the location convention
// (preview and change).

#include "api/api_services.hpp"
#include "server/http_router.hpp"

namespace zx4 {

void registerLocationRoutes(HTTPRouter& router, const APIServices& services);

}  // namespace zx4
