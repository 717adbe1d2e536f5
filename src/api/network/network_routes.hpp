#pragma once
// The network family: GET "/api/network", the network screen. The address
// configuration is the one the process found at its first look (the boot's
// announcement); the addresses are read afresh for every request.

#include "api/api_services.hpp"
#include "server/http_router.hpp"

namespace zx4 {

void registerNetworkRoutes(HTTPRouter& router, const APIServices& services);

}  // namespace zx4
