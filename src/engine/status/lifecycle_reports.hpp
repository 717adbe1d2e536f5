#pragma once
// The operator reports the engine status gathers from the process lifecycle:
// the boot re-arm outcome, the machine conditions and the supervision report.
// The lifecycle fills them; until it does, the status carries these empty
// values, gathered here and nowhere else.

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

// What the lifecycle currently reports; empty until it reports anything.
inline LifecycleReports currentLifecycleReports() { return {}; }

}  // namespace zx4
