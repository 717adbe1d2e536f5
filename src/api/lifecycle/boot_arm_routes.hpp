#pragma once
// The boot-arm family: the auto-arm-at-boot setting and the report of the
// last boot re-arm: GET and PUT "/api/settings/auto-arm",
// GET "/api/engine/boot-arm".

#include <cstddef>

#include "api/api_services.hpp"
#include "server/http_router.hpp"

namespace zx4 {

inline constexpr std::size_t kBootArmBodyLimit = 1'024;

void registerBootArmRoutes(HTTPRouter& router, const APIServices& services);

}  // namespace zx4
