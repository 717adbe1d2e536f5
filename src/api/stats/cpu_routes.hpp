#pragma once
// The statistics family: the render callback's cost against its budget, the
// process's CPU share, dropouts and render errors, the health verdict and the
// windowed diagnostics, and the two resets of their peaks and counters. It
// keeps no state of its own; every read and reset is one turn of the engine
// on the control strand.

#include "api/api_services.hpp"
#include "server/http_router.hpp"

namespace zx4 {

void registerCPURoutes(HTTPRouter& router, const APIServices& services);

}  // namespace zx4
