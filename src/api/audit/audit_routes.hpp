#pragma once
// The audit family: the recent records of today's audit file, the trail of
// mutating requests the audit middleware writes, and how many of the day's
// records were dropped when any were. The file is read on the blocking pool;
// the control strand only awaits it.

#include "api/api_services.hpp"
#include "server/http_router.hpp"

namespace zx4 {

void registerAuditRoutes(HTTPRouter& router, const APIServices& services);

}  // namespace zx4
