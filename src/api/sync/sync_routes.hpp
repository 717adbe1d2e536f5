#pragma once
// The sync settings family: GET, PUT and PATCH "/api/sync/settings", the NTP
// server, interval and switch. A change is saved and applied through the
// engine, which hands it to the NTP service, and pushed to "/ws/levels"
// clients as the "sync" state message.

#include <cstddef>
#include <cstdint>

#include "api/api_services.hpp"
#include "server/http_router.hpp"

namespace zx4 {

inline constexpr std::size_t kSyncSettingsBodyLimit = 10'240;
inline constexpr std::int64_t kShortestSyncIntervalMinutes = 1;
inline constexpr std::int64_t kLongestSyncIntervalMinutes = 1'440;

void registerSyncRoutes(HTTPRouter& router, const APIServices& services);

}  // namespace zx4
