#pragma once
// The hardware label routes under "/api/hw-labels": the labels of both
// sides, one label, its create, change and delete, the reload of
// "hw-labels.json", where that file lies, and detection from the devices.
// Every change goes through the label service, which saves it, brings track
// inputs and bus outputs in line and broadcasts both lists before the
// route answers.

#include "api/api_services.hpp"
#include "server/http_router.hpp"

namespace zx4 {

void registerHWLabelRoutes(HTTPRouter& router, const APIServices& services);

}  // namespace zx4
