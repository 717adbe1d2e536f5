#pragma once
// The TLS family: GET "/api/tls", the TLS screen (the declared mode, who
// made the pair being served, what it covers, whether the engine may make it
// again and the mode switch offered). Nothing here changes what is served
// before the next start.

#include "api/api_services.hpp"
#include "server/http_router.hpp"

namespace zx4 {

void registerTlsRoutes(HttpRouter& router, const ApiServices& services);

}  // namespace zx4
