#pragma once
// The recording control family: prepare, start and stop one track's
// recording by hand, stop every recording, and read the recording
// coordinator's counters and one track's recorder status, under
// "/api/recording". Reading creates no coordinator.

#include "api/api_services.hpp"
#include "server/http_router.hpp"

namespace zx4 {

void registerRecordingControlRoutes(HTTPRouter& router, const APIServices& services);

}  // namespace zx4
