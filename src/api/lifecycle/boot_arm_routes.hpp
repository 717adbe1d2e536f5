#pragma once
// The auto-arm-at-boot setting and the report of the last boot re-arm:
// GET and PUT "/api/settings/auto-arm", GET "/api/engine/boot-arm".

#include <memory>

#include "server/http_router.hpp"

namespace zx4 {

class AudioEngine;
class StateHub;

namespace BootArmRoutes {

inline constexpr std::size_t kBodyLimit = 1'024;

void registerRoutes(HttpRouter& router, std::shared_ptr<AudioEngine> engine, std::shared_ptr<StateHub> hub);

}  // namespace BootArmRoutes
}  // namespace zx4
