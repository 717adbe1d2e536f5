#pragma once
// The monitor-jitter family: GET and PUT "/api/settings/monitor-jitter", the
// depths of the buffer in which a browser plays a monitored bus. The engine
// keeps and saves the profile; browsers read it here, so nothing is pushed.

#include <cstddef>

#include "api/api_services.hpp"
#include "server/http_router.hpp"

namespace zx4 {

inline constexpr std::size_t kMonitorJitterBodyLimit = 1'024;

void registerMonitorJitterRoutes(HTTPRouter& router, const APIServices& services);

}  // namespace zx4
