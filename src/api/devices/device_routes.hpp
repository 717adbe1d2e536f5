#pragma once
// The device family: GET "/api/devices" and GET
// "/api/devices/clock-advisory". Both only read the audio interface; they
// touch neither the engine nor a setting.

#include "api/api_services.hpp"
#include "server/http_router.hpp"

namespace zx4 {

void registerDeviceRoutes(HTTPRouter& router, const APIServices& services);

}  // namespace zx4
