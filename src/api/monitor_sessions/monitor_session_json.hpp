#pragma once
// The JSON of the monitor session routes: one session, the session list and
// the refusals, compact objects with a fixed key order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "buses/bus_slots.hpp"
#include "monitoring/monitor_session.hpp"

namespace zx4::MonitorSessionJSON {

// {"sessionId","busId","name","clientCount","idleSeconds"(three decimals,
// never negative)[,"slot"]}; "slot" only when the bus has one.
std::string session(const MonitorSession& session, std::optional<std::uint16_t> slot, double idleSeconds);

// {"sessions":[...],"count","maxSessions"}, each session's idle time taken
// against `now` and its slot looked up by its bus.
std::string sessions(const std::vector<MonitorSession>& sorted, const BusSlotMap& slots, std::size_t limit,
                     double now);

}  // namespace zx4::MonitorSessionJSON
