#pragma once
// Whether a supervisor reads this process's exit status, so that an exit
// with the restart status brings the engine back. Two supervisors do: the
// systemd unit "zx4.service" (packaging/zx4.service), seen as the service
// manager starting this very process (SYSTEMD_EXEC_PID) for that unit, and
// scripts/supervise (which scripts/run uses), which says so in
// ZX4_SUPERVISOR.

#include <optional>
#include <string>
#include <string_view>

namespace zx4 {

struct SupervisionReport {
  enum class State { supervised, unsupervised };

  static constexpr std::string_view kUnitName = "zx4.service";
  static constexpr std::string_view kScriptName = "scripts/supervise";

  // What the process sees of whoever started it.
  struct Observed {
    // The unit the service manager started this process for; absent when
    // it was not started by the service manager itself.
    std::optional<std::string> systemdUnit;
    // The value of ZX4_SUPERVISOR; absent when unset.
    std::optional<std::string> supervisorVariable;

    friend bool operator==(const Observed&, const Observed&) = default;
  };

  State state = State::unsupervised;
  Observed observed;

  // Read from the environment (and the process's control group) at first
  // use and never again.
  static const SupervisionReport& current();
  static SupervisionReport from(Observed observed);
  // The service unit named by the last component of the unified hierarchy's
  // line in a /proc/<pid>/cgroup text ("0::/…/zx4.service"); none when the
  // process is not in a service unit's group.
  static std::optional<std::string> serviceUnitOf(std::string_view controlGroups);

  bool supervised() const { return state == State::supervised; }
  // Which supervisor: "systemd unit zx4.service", "scripts/supervise" or
  // "none".
  std::string supervisor() const;
  // The operator sentence.
  std::string detail() const;

  friend bool operator==(const SupervisionReport&, const SupervisionReport&) = default;
};

std::string_view supervisionStateText(SupervisionReport::State state);

}  // namespace zx4
