#pragma once
// Two small route families for clients that poll instead of holding
// "/ws/levels": the engine status with its meters and the channel meters
// alone; and the two commands that switch the monitoring flag, kept in the
// global settings by a debounced save.

#include <memory>

#include "server/http_router.hpp"

namespace zx4 {

class AudioEngine;

namespace LevelsRoutes {
// GET "/api/levels", GET "/api/levels/channels".
void registerRoutes(HttpRouter& router, std::shared_ptr<AudioEngine> engine);
}  // namespace LevelsRoutes

namespace MonitoringRoutes {
// POST "/api/monitoring/enable", POST "/api/monitoring/disable".
void registerRoutes(HttpRouter& router, std::shared_ptr<AudioEngine> engine);
}  // namespace MonitoringRoutes

}  // namespace zx4
