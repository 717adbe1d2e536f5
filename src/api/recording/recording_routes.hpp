#pragma once
// The recording settings family: "/api/recording/settings" (GET, PUT,
// PATCH), "/api/recording/filename-preview" and
// "/api/recording/settings/validate".

#include "api/api_services.hpp"
#include "server/http_router.hpp"

namespace zx4 {

void registerRecordingRoutes(HTTPRouter& router, const APIServices& services);

}  // namespace zx4
