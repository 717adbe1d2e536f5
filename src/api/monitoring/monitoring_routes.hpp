#pragma once
// The monitoring family: POST "/api/monitoring/enable" and
// POST "/api/monitoring/disable" switch the monitoring flag, which the
// global settings keep through a debounced save.

#include "api/api_services.hpp"
#include "server/http_router.hpp"

namespace zx4 {

void registerMonitoringRoutes(HTTPRouter& router, const APIServices& services);

}  // namespace zx4
