#pragma once
// The saved track view routes under "/api/views": list, add, rename and
// delete. Every change is made and saved by the view store, logged, and
// pushed to every "/ws/levels" client as the whole view list before the
// route answers; a refusal changes and pushes nothing.

#include "api/api_services.hpp"
#include "server/http_router.hpp"

namespace zx4 {

void registerTrackViewRoutes(HTTPRouter& router, const APIServices& services);

}  // namespace zx4
