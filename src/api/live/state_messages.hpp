#pragma once
// The JSON of the live state: the full-state message every "/ws/levels"
// client receives first, the generic state change carrying a caller's own
// keys, and the engine-configuration object. Compact, keys in a fixed order.

#include <any>
#include <string>
#include <utility>
#include <vector>

#include "api/live/live_state.hpp"

namespace zx4::JSONSerializer {

// The value a caller puts in a state change for an absent value: written null.
struct StateNull {};

// The entries of a state change, written in this order after "type".
// Integers (any width), bool, float, double (its integer part), text and
// StateNull are written; an entry of any other type is left out.
using StateFields = std::vector<std::pair<std::string, std::any>>;

std::string serializeFullState(const LiveState& state);
std::string serializeStateChange(const StateFields& fields);
std::string serializeConfig(const LiveState& state);

}  // namespace zx4::JSONSerializer
