#pragma once
// The TLS family: GET "/api/tls", the TLS screen (the declared mode, who
// made the pair being served, what it covers, whether the engine may make it
// again and the mode switch offered); POST "/api/tls/regenerate", which makes
// this machine's pair again; PUT "/api/tls/mode", which declares another
// mode. Nothing here changes what is served before the next start: the
// actions record what is pending, which the machine report shows.

#include "api/api_services.hpp"
#include "server/http_router.hpp"

namespace zx4 {

void registerTLSRoutes(HTTPRouter& router, const APIServices& services);

}  // namespace zx4
