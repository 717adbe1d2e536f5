#pragma once
// The engine family's live state: the machine conditions, the activity of
// the input device and the tracks, the settings save under way, and an
// engine that stopped by itself.

#include <optional>
#include <string>

#include "common/machine_report.hpp"
#include "engine/health/engine_stop_reason.hpp"
#include "engine/status/activity_report.hpp"

namespace zx4 {

// {"type":"state","machine":{"conditions":[...]}}
std::string machineStateMessage(const MachineReport& report);
// {"type":"state","activity":{...}}
std::string activityStateMessage(const ActivityReport& report);
// {"type":"state","saving":<saving>}
std::string savingStateMessage(bool saving);
// {"type":"state","running":false,"stopReason":"<reason>","stopDetail":<sentence or null>}
std::string engineStoppedStateMessage(EngineStopReason reason, const std::optional<std::string>& stopDetail);
// {"type":"state","running":<running>,"stopDetail":<sentence or null>}: the
// engine started, or did not, after the boot (a JACK server waited for).
std::string engineRunStateMessage(bool running, const std::optional<std::string>& stopDetail);
// {"type":"state","running":…,"starting":…,"stopDetail":…}: a start began,
// the engine runs (pushed before any take of the run shows), or a start
// failed.
std::string engineStartStateMessage(bool running, bool starting, const std::optional<std::string>& stopDetail);

}  // namespace zx4
