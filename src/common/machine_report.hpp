#pragma once
// The conditions of this machine that an operator must act on, each with a
// stable key, a title, a tone and the sentence that says what to do. They
// come from the TLS reports; the engine status carries the list and the TLS
// routes push it after a change.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/logging/log.hpp"

namespace zx4 {

struct MachineCondition {
  enum class Tone { info, warning };

  std::string key;
  std::string title;
  Tone tone = Tone::warning;
  std::string described;

  // Logs "<title>: <described>" with `metadata`, whose "condition" entry
  // becomes the key; warning or info as the tone says.
  void announce(LogMetadata metadata) const;

  friend bool operator==(const MachineCondition&, const MachineCondition&) = default;
};

std::string_view machineToneText(MachineCondition::Tone tone);

struct MachineReport {
  std::vector<MachineCondition> conditions;

  // The served-certificate condition first, then the pending-change one,
  // each only when present.
  static MachineReport assemble(std::optional<MachineCondition> tlsService,
                                std::optional<MachineCondition> tlsChange);

  friend bool operator==(const MachineReport&, const MachineReport&) = default;
};

}  // namespace zx4
