#pragma once
// The JSON of the operator reports that the full state and the state hub's
// typed broadcasts carry (and the boot-arm route answers). The sentences
// are the reports' own; these writers only place them.

#include <string>

#include "common/machine_report.hpp"
#include "engine/status/activity_report.hpp"
#include "engine/status/boot_arm_report.hpp"
#include "naming/file_collision_ledger.hpp"
#include "naming/track_naming_report.hpp"
#include "platform/supervision_report.hpp"

namespace zx4::JSONSerializer {

std::string serializeBootArmReport(const BootArmReport& report);
// {"conditions":[...]}
std::string serializeMachineReport(const MachineReport& report);
std::string serializeSupervisionReport(const SupervisionReport& report);
std::string serializeFileCollisionReport(const FileCollisionReport& report);
std::string serializeTrackNamingReport(const TrackNamingReport& report);
// {"device":{...},"tracks":{...}}
std::string serializeActivityReport(const ActivityReport& report);

}  // namespace zx4::JSONSerializer
