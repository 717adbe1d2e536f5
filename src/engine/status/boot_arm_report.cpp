/*
 * Words the result of arming tracks again at boot as a tone, a sentence and a case name that can
 * be read back. Tone and sentence both compare rearmed with previouslyArmed, so they agree on
 * whether a re-arm was complete. Reading a name back compares it with the output of
 * bootArmOutcomeText, so each spelling is matched against the one that is written.
 */
#include "engine/status/boot_arm_report.hpp"

#include <array>

namespace zx4 {
namespace {

// bootArmOutcomeFromText finds only the outcomes listed here. One added to the enumeration must be
// added here as well, or its name will not be read back.
constexpr std::array kOutcomes{BootArmReport::Outcome::nothingToRestore, BootArmReport::Outcome::rearmed,
                               BootArmReport::Outcome::leftIdlePreferenceDisabled,
                               BootArmReport::Outcome::leftIdleEngineStopped};

// Only 1 takes the singular: 0 gives "0 tracks".
std::string counted(int count) { return std::to_string(count) + (count == 1 ? " track" : " tracks"); }

}  // namespace

int BootArmReport::leftIdle() const { return previouslyArmed > rearmed ? previouslyArmed - rearmed : 0; }

std::string_view BootArmReport::tone() const {
  if (outcome == Outcome::nothingToRestore) return "info";
  if (outcome == Outcome::rearmed && rearmed == previouslyArmed) return "info";
  return "warning";
}

std::string BootArmReport::described() const {
  switch (outcome) {
    case Outcome::rearmed:
      if (rearmed == previouslyArmed) return counted(previouslyArmed) + " re-armed at boot";
      // With 5 tracks armed before and 3 now, this reads "3 of 5 tracks re-armed at boot",
      // followed by the 2 that stayed idle.
      return std::to_string(rearmed) + " of " + counted(previouslyArmed) + " re-armed at boot — " +
             std::to_string(leftIdle()) + " could not be prepared and stayed idle";
    case Outcome::leftIdlePreferenceDisabled:
      return counted(previouslyArmed) + " were armed before the last stop and are now idle — auto-arm at boot is off";
    case Outcome::leftIdleEngineStopped:
      return counted(previouslyArmed) +
             " were armed before the last stop and are now idle — the engine is not running";
    case Outcome::nothingToRestore:
      break;
  }
  return "no track was armed before the last stop";
}

std::string_view bootArmOutcomeText(BootArmReport::Outcome outcome) {
  switch (outcome) {
    case BootArmReport::Outcome::nothingToRestore: return "nothingToRestore";
    case BootArmReport::Outcome::rearmed: return "rearmed";
    case BootArmReport::Outcome::leftIdlePreferenceDisabled: return "leftIdlePreferenceDisabled";
    case BootArmReport::Outcome::leftIdleEngineStopped: return "leftIdleEngineStopped";
  }
  return "nothingToRestore";
}

std::optional<BootArmReport::Outcome> bootArmOutcomeFromText(std::string_view text) {
  for (const auto outcome : kOutcomes) {
    if (bootArmOutcomeText(outcome) == text) return outcome;
  }
  return std::nullopt;
}

}  // namespace zx4
