#pragma once
// The metering settings object answered by the metering settings routes.

#include <string>

#include "settings/global_settings.hpp"

namespace zx4::MeteringRoutes {

// The same text as JSONSerializer::serializeMeteringSettings, which the state
// hub pushes, so an answer and a broadcast never differ.
std::string serializeSettings(const MeteringSettings& settings);

}  // namespace zx4::MeteringRoutes
