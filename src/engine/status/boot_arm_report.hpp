#pragma once
// The outcome of the boot re-arm: how many tracks were armed or recording at
// the last stop, how many were armed again at this boot, and why the others
// stayed idle, with the sentence operators read.

#include <optional>
#include <string>
#include <string_view>

namespace zx4 {

struct BootArmReport {
  enum class Outcome { nothingToRestore, rearmed, leftIdlePreferenceDisabled, leftIdleEngineStopped };

  int previouslyArmed = 0;
  int rearmed = 0;
  Outcome outcome = Outcome::nothingToRestore;

  // previouslyArmed - rearmed, never negative.
  int leftIdle() const;
  bool announces() const { return previouslyArmed >= 1; }
  // "info" when nothing was lost, "warning" otherwise.
  std::string_view tone() const;
  std::string described() const;

  friend bool operator==(const BootArmReport&, const BootArmReport&) = default;
};

// The case name.
std::string_view bootArmOutcomeText(BootArmReport::Outcome outcome);
// None for any other text.
std::optional<BootArmReport::Outcome> bootArmOutcomeFromText(std::string_view text);

}  // namespace zx4
