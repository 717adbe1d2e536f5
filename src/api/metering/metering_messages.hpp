#pragma once
// The metering family's live state: the metering settings, in the same text
// the metering settings routes answer.

#include <string>

#include "settings/global_settings.hpp"

namespace zx4 {

// {"type":"state","metering":{...}}
std::string meteringSettingsStateMessage(const MeteringSettings& settings);

}  // namespace zx4
