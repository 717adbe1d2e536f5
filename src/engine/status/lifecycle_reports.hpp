#pragma once
// The operator reports the engine status gathers from the process lifecycle:
// the boot re-arm outcome, the machine conditions and the supervision report.
// The engine holds them (AudioEngine::lifecycleReports()) and the lifecycle
// records them as it learns them (the supervision at the boot's
// announcement, the re-arm outcome at its step, the machine conditions when
// the TLS reports change); until then the status carries empty values.
//
// Read and written on the control strand only.

#include <vector>

#include "common/machine_report.hpp"
#include "engine/status/boot_arm_report.hpp"
#include "platform/supervision_report.hpp"

namespace zx4 {

struct LifecycleReports {
  BootArmReport bootArm;
  std::vector<MachineCondition> machineConditions;
  SupervisionReport supervision;
};

}  // namespace zx4
