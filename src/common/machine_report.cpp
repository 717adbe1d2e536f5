/*
 * Turns machine conditions into server log records and gathers the TLS ones that are present into
 * a report, which stays empty when neither is.
 */
#include "common/machine_report.hpp"

#include <algorithm>

namespace zx4 {

void MachineCondition::announce(LogMetadata metadata) const {
  // Works on the by-value copy, so the caller's metadata is untouched; removing earlier entries
  // first leaves exactly one "condition", placed last.
  std::erase_if(metadata, [](const LogField& field) { return field.key == "condition"; });
  metadata.emplace_back("condition", key);
  const auto message = title + ": " + described;
  if (tone == Tone::warning) {
    Log::server().warning(message, metadata);
    return;
  }
  Log::server().info(message, metadata);
}

std::string_view machineToneText(MachineCondition::Tone tone) {
  return tone == MachineCondition::Tone::info ? "info" : "warning";
}

MachineReport MachineReport::assemble(std::optional<MachineCondition> tlsService,
                                      std::optional<MachineCondition> tlsChange) {
  MachineReport report;
  if (tlsService) report.conditions.push_back(std::move(*tlsService));
  if (tlsChange) report.conditions.push_back(std::move(*tlsChange));
  return report;
}

}  // namespace zx4
