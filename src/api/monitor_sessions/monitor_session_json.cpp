/*
 * Writes monitor sessions as JSON, alone or in a list. Both forms share one session writer, so a
 * list entry has the same keys as a single answer.
 */
#include "api/monitor_sessions/monitor_session_json.hpp"

#include <algorithm>

#include "common/json/json_writer.hpp"

namespace zx4::MonitorSessionJSON {
namespace {

// Opens and closes its own object, so the result can stand as a whole body or as an array element.
// A negative idle time, say -0.002, is raised to 0 before it is written.
void writeSession(json::JSONWriter& writer, const MonitorSession& session, std::optional<std::uint16_t> slot,
                  double idleSeconds) {
  writer.beginObject()
      .member("sessionId", session.id.text())
      .member("busId", session.busId.text())
      .member("name", session.name)
      .member("clientCount", session.clientCount)
      .key("idleSeconds")
      .fixed(std::max(idleSeconds, 0.0), 3);
  if (slot) writer.member("slot", *slot);
  writer.endObject();
}

std::optional<std::uint16_t> slotOf(const BusSlotMap& slots, const UUID& busId) {
  const auto found = slots.find(busId);
  if (found == slots.end()) return std::nullopt;
  return found->second;
}

}  // namespace

std::string session(const MonitorSession& session, std::optional<std::uint16_t> slot, double idleSeconds) {
  json::JSONWriter writer;
  writeSession(writer, session, slot, idleSeconds);
  return writer.take();
}

std::string sessions(const std::vector<MonitorSession>& sorted, const BusSlotMap& slots, std::size_t limit,
                     double now) {
  json::JSONWriter writer;
  writer.beginObject().key("sessions").beginArray();
  // Entries keep the order of the input. With now at 105.5 and lastSeen at 100.25, the idle time
  // is written as 5.250.
  for (const MonitorSession& each : sorted) writeSession(writer, each, slotOf(slots, each.busId), now - each.lastSeen);
  writer.endArray().member("count", sorted.size()).member("maxSessions", limit).endObject();
  return writer.take();
}

}  // namespace zx4::MonitorSessionJSON
