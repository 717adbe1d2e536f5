#pragma once
// The pan-law family: GET and PUT "/api/settings/pan-law", the law by which
// stereo buses divide a send between their two channels. A change is applied
// by the engine (render state, saved file), pushed to every "/ws/levels"
// client, then answered.

#include <cstddef>

#include "api/api_services.hpp"
#include "server/http_router.hpp"

namespace zx4 {

inline constexpr std::size_t kPanLawBodyLimit = 1'024;

void registerPanLawRoutes(HTTPRouter& router, const APIServices& services);

}  // namespace zx4
