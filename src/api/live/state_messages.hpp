#pragma once
// The JSON of the live state: the full-state message every "/ws/levels"
// client receives first, the generic state change carrying a caller's own
// keys, the one-key state message the families' writers build on, and the
// engine-configuration object. Compact, keys in a fixed order. The full state
// and the configuration carry "stopDetail" after "stopReason" only when the
// engine has a sentence about why it does not run.

#include <string>
#include <string_view>

#include "common/json/json_fields.hpp"
#include "engine/status/engine_status.hpp"
#include "settings/monitor_jitter_settings.hpp"

namespace zx4::JSONSerializer {

std::string serializeFullState(const EngineStatus& status);
// {"type":"state", then the fields in the order given}.
std::string serializeStateChange(const json::Fields& fields);
// The jitter profile is the engine's cached one, which the status does not
// carry.
std::string serializeConfig(const EngineStatus& status, const MonitorJitterSettings& jitter);

}  // namespace zx4::JSONSerializer

namespace zx4 {

// {"type":"state","<key>":<value>}: a writer's text under one key.
std::string stateMessage(std::string_view key, std::string_view value);
// {"type":"state","<key>":"<text>"}: one text, escaped, under one key.
std::string stateTextMessage(std::string_view key, std::string_view text);

}  // namespace zx4
