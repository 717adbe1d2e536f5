/*
 * Builds the JSON text of the engine's live state messages. The machine and activity reports are
 * serialized whole and wrapped under one key, while the saving, stop, run and start messages are
 * flat state changes made of single fields. Nothing here sends them or keeps state between calls.
 */
#include "api/engine/engine_messages.hpp"

#include "api/live/report_serializers.hpp"
#include "api/live/state_messages.hpp"

namespace zx4 {

std::string machineStateMessage(const MachineReport& report) {
  return stateMessage("machine", JSONSerializer::serializeMachineReport(report));
}

std::string activityStateMessage(const ActivityReport& report) {
  return stateMessage("activity", JSONSerializer::serializeActivityReport(report));
}

std::string savingStateMessage(bool saving) { return JSONSerializer::serializeStateChange({{"saving", saving}}); }

// An empty stopDetail goes out as an explicit null, not as a missing key. Both branches are
// wrapped in FieldValue because the conditional needs one type for the string and the null.
std::string engineStoppedStateMessage(EngineStopReason reason, const std::optional<std::string>& stopDetail) {
  return JSONSerializer::serializeStateChange(
      {{"running", false},
       {"stopReason", std::string(engineStopReasonText(reason))},
       {"stopDetail", stopDetail ? json::FieldValue(*stopDetail) : json::FieldValue(json::Null{})}});
}

std::string engineRunStateMessage(bool running, const std::optional<std::string>& stopDetail) {
  return JSONSerializer::serializeStateChange(
      {{"running", running}, {"stopDetail", stopDetail ? json::FieldValue(*stopDetail) : json::FieldValue(json::Null{})}});
}

std::string engineStartStateMessage(bool running, bool starting, const std::optional<std::string>& stopDetail) {
  return JSONSerializer::serializeStateChange(
      {{"running", running},
       {"starting", starting},
       {"stopDetail", stopDetail ? json::FieldValue(*stopDetail) : json::FieldValue(json::Null{})}});
}

}  // namespace zx4
