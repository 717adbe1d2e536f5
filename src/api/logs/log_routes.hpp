#pragma once
// The log family: the newest records of the process's log ring, filtered by
// level and module, and the ring's state. Both routes only read the ring.

#include "api/api_services.hpp"
#include "server/http_router.hpp"

namespace zx4 {

void registerLogRoutes(HTTPRouter& router, const APIServices& services);

}  // namespace zx4
