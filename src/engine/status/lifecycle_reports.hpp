#pragma once
// The operator reports the engine status gathers from the process lifecycle:
// the boot re-arm outcome, the machine conditions and the supervision report.
// The lifecycle defines and fills them; until it does, the status carries
// these empty values, gathered here and nowhere else.

#include <string>
#include <vector>

namespace zx4 {

struct BootArmReport {
  friend bool operator==(const BootArmReport&, const BootArmReport&) = default;
};

struct MachineCondition {
  std::string key;
  std::string title;
  std::string tone;  // "info" or "warning"
  std::string sentence;

  friend bool operator==(const MachineCondition&, const MachineCondition&) = default;
};

struct SupervisionReport {
  friend bool operator==(const SupervisionReport&, const SupervisionReport&) = default;
};

struct LifecycleReports {
  BootArmReport bootArm;
  std::vector<MachineCondition> machineConditions;
  SupervisionReport supervision;
};

// What the lifecycle currently reports; empty until it reports anything.
inline LifecycleReports currentLifecycleReports() { return {}; }

}  // namespace zx4
