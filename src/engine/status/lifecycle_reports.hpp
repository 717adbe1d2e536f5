#pragma once
// The operator reports the engine status gathers from the process lifecycle:
// the boot re-arm outcome, the machine conditions and the supervision report.
// The lifecycle records them as it learns them (the supervision at the boot's
// announcement, the re-arm outcome at its step, the machine conditions when
// the TLS reports change); until then the status carries empty values.
//
// Read and written on the control strand only.

#include <utility>
#include <vector>

#include "engine/status/boot_arm_report.hpp"
#include "engine/status/machine_report.hpp"
#include "platform/supervision_report.hpp"

namespace zx4 {

struct LifecycleReports {
  BootArmReport bootArm;
  std::vector<MachineCondition> machineConditions;
  SupervisionReport supervision;
};

// The process's one record.
inline LifecycleReports& recordedLifecycleReports() {
  static LifecycleReports reports;
  return reports;
}

// What the lifecycle currently reports.
inline LifecycleReports currentLifecycleReports() { return recordedLifecycleReports(); }

inline void recordBootArmReport(BootArmReport report) { recordedLifecycleReports().bootArm = std::move(report); }
inline void recordSupervisionReport(SupervisionReport report) {
  recordedLifecycleReports().supervision = std::move(report);
}
inline void recordMachineConditions(std::vector<MachineCondition> conditions) {
  recordedLifecycleReports().machineConditions = std::move(conditions);
}

}  // namespace zx4
