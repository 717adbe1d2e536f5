#pragma once
// The track family: list, create, renumber, delete, update one or all, map
// inputs one to one, read one track and its meters, under "/api/tracks".
// Every change is pushed to the "/ws/levels" clients before the answer.

#include "api/api_services.hpp"
#include "server/http_router.hpp"

namespace zx4 {

void registerTrackRoutes(HTTPRouter& router, const APIServices& services);

}  // namespace zx4
