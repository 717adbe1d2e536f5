#pragma once
// The JSON of the live state: the full-state message every "/ws/levels"
// client receives first, the generic state change carrying a caller's own
// keys, the one-key state message the families' writers build on, and the
// engine-configuration object. Compact, keys in a fixed order.

#include <any>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/status/engine_status.hpp"
#include "settings/monitor_jitter_settings.hpp"

namespace zx4::JSONSerializer {

// The value a caller puts in a state change for an absent value: written null.
struct StateNull {};

// The entries of a state change, written in this order after "type".
// Integers (any width), bool, float, double (its integer part), text and
// StateNull are written; an entry of any other type is left out.
using StateFields = std::vector<std::pair<std::string, std::any>>;

std::string serializeFullState(const EngineStatus& status);
std::string serializeStateChange(const StateFields& fields);
// The jitter profile is the engine's cached one, which the status does not
// carry.
std::string serializeConfig(const EngineStatus& status, const MonitorJitterSettings& jitter);

}  // namespace zx4::JSONSerializer

namespace zx4 {

// {"type":"state","<key>":<value>}: a writer's text under one key.
std::string stateMessage(std::string_view key, std::string_view value);

}  // namespace zx4
