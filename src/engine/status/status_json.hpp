#pragma once
// The engine status object of the levels route and the channels object of the
// channels route, written over several lines with 4-space indentation; the
// arrays and the health object inside them stay compact.

#include <string>

#include "engine/status/engine_status.hpp"
#include "engine/status/metering_snapshot.hpp"

namespace zx4::JSONSerializer {

std::string serialize(const EngineStatus& status);
std::string serializeChannels(const MeteringSnapshot& snapshot);

}  // namespace zx4::JSONSerializer
