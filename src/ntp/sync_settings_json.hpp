#pragma once
// The sync settings object answered by the sync settings routes; the state
// hub's "sync" message and the full state carry the same text.

#include <string>

#include "settings/global_settings.hpp"

namespace zx4::SyncRoutes {

// {"ntpServer":"...","ntpIntervalMinutes":N,"ntpEnabled":true|false}
std::string serializeSettings(const SyncSettings& settings);

}  // namespace zx4::SyncRoutes
