/*
 * Decides from two observations, the systemd unit and an environment variable, whether the process
 * is supervised, and words the answer for the operator. current() gathers both once and from()
 * turns them into a state; either match is enough. The observations stay in the report because
 * supervisor() and detail() derive their text from them.
 */
#include "platform/supervision_report.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace zx4 {
namespace {

// A variable set to nothing yields an empty string, distinct from an unset one.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// An absent unit compares unequal to the name, so no separate check is needed.
bool underUnit(const SupervisionReport::Observed& observed) {
  return observed.systemdUnit == SupervisionReport::kUnitName;
}

bool underScript(const SupervisionReport::Observed& observed) {
  return observed.supervisorVariable == SupervisionReport::kScriptName;
}

// The unit the service manager started this process for. SYSTEMD_EXEC_PID
// names the process the manager started; a child of that process inherits
// the variable but not the exit status the manager reads, so only the
// process itself counts.
std::optional<std::string> ownSystemdUnit() {
  const auto started = variable("SYSTEMD_EXEC_PID");
  // If the manager started process 100, its child 101 still inherits "100" and is turned away
  // here.
  if (!started || *started != std::to_string(::getpid())) return std::nullopt;
  std::ifstream file("/proc/self/cgroup");
  const std::string groups{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // The manager did start this process, so a unit is reported even when none can be named; the
  // placeholder never equals kUnitName.
  return SupervisionReport::serviceUnitOf(groups).value_or("<unknown unit>");
}

std::string observedDetail(const SupervisionReport::Observed& observed) {
  if (observed.systemdUnit) {
    return "This process runs as the systemd unit \"" + *observed.systemdUnit + "\", which is not " +
           std::string(SupervisionReport::kUnitName) + ".";
  }
  return "This process was started outside a supervisor — by hand, or by another program.";
}

}  // namespace

const SupervisionReport& SupervisionReport::current() {
  static const SupervisionReport report = from({ownSystemdUnit(), variable("ZX4_SUPERVISOR")});
  return report;
}

SupervisionReport SupervisionReport::from(Observed observed) {
  const bool supervised = underUnit(observed) || underScript(observed);
  return {supervised ? State::supervised : State::unsupervised, std::move(observed)};
}

std::optional<std::string> SupervisionReport::serviceUnitOf(std::string_view controlGroups) {
  while (!controlGroups.empty()) {
    const auto end = controlGroups.find('\n');
    const std::string_view line = controlGroups.substr(0, end);
    // A last line without a newline consumes the rest, which ends the loop.
    controlGroups.remove_prefix(end == std::string_view::npos ? controlGroups.size() : end + 1);
    if (!line.starts_with("0::/")) continue;
    // "0::/user.slice/zx4.service" gives "zx4.service"; the root group "0::/" gives an empty name
    // and so no unit. The prefix guarantees that a slash is found.
    const std::string_view unit = line.substr(line.rfind('/') + 1);
    if (unit.ends_with(".service")) return std::string(unit);
    return std::nullopt;
  }
  return std::nullopt;
}

std::string SupervisionReport::supervisor() const {
  // The unit is tested first, so it is the one named when both match.
  if (underUnit(observed)) return "systemd unit " + std::string(kUnitName);
  if (underScript(observed)) return std::string(kScriptName);
  return "none";
}

std::string SupervisionReport::detail() const {
  if (supervised()) {
    return "Its supervisor (" + supervisor() +
           ") reads this process's exit status: an ordered exit is read, and a restart brings the engine back.";
  }
  return "nobody reads this process's exit status, so applying an audio configuration change would stop the "
         "engine without bringing it back. Install the supervisor: packaging/zx4.service (systemctl --user enable "
         "--now zx4), or start ZX4 with scripts/run. " +
         observedDetail(observed);
}

std::string_view supervisionStateText(SupervisionReport::State state) {
  return state == SupervisionReport::State::supervised ? "supervised" : "unsupervised";
}

}  // namespace zx4
