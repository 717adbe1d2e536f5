#pragma once
// The filesystem routes: browsing folders under the allowed roots, the
// places volumes appear in, a check of one folder and the creation of one.

#include "api/api_services.hpp"
#include "server/http_router.hpp"

namespace zx4 {

void registerFilesystemRoutes(HTTPRouter& router, const APIServices& services);

}  // namespace zx4
