#pragma once
// The sync family's live state: the time-synchronisation settings.

#include <string>

#include "settings/global_settings.hpp"

namespace zx4 {

// {"type":"state","sync":{...}}
std::string syncSettingsStateMessage(const SyncSettings& settings);

}  // namespace zx4
