/*
 * Turns ready-made reports and the stored file name pattern into log records, with the level
 * chosen by what each one holds. The functions share no state and need no order among themselves.
 * Only the pattern check does work of its own: it runs the validation, and a std::exception thrown
 * there ends as a warning instead of reaching the caller.
 */
#include "lifecycle/boot_announcements.hpp"

#include <exception>
#include <set>

#include "common/logging/log.hpp"
#include "naming/file_naming.hpp"

namespace zx4::BootAnnouncements {
namespace {

// The text is longer than its opening bracket once an id is in it, so the separator goes before
// every id but the first: 3 and 7 give "[3, 7]", an empty set "[]".
std::string idList(const std::set<std::uint16_t>& ids) {
  std::string text = "[";
  for (const auto id : ids) {
    if (text.size() > 1) text += ", ";
    text += std::to_string(id);
  }
  return text + "]";
}

}  // namespace

void announceSupervision(const SupervisionReport& report) {
  // Built before the branch so that both outcomes log the same fields.
  const LogMetadata metadata{{"outcome", supervisionStateText(report.state)},
                             {"supervisor", report.supervisor()},
                             {"systemdUnit", report.observed.systemdUnit.value_or("<absent>")},
                             {"supervisorVariable", report.observed.supervisorVariable.value_or("<absent>")}};
  if (report.supervised()) {
    Log::server().info("Process is under supervision", metadata);
    return;
  }
  Log::server().warning("Process is not under supervision", metadata);
}

void announceAddressConfiguration(const AddressReport& report) {
  Log::server().info("Address: " + report.label() + " — " + report.sentence(),
                     {{"configMethod", report.configMethod.value_or("<absent>")}});
}

void announceStoredPatternShape(const std::string& storedPattern) {
  const auto pattern = FileNaming::patternOrDefault(storedPattern);
  try {
    FileNaming::validate(pattern);
  } catch (const std::exception& error) {
    Log::settings().warning("Stored file name pattern is malformed", {{"pattern", pattern}, {"reason", error.what()}});
  }
}

void announceTrackNaming(const TrackNamingReport& report) {
  if (report.clashes.empty()) {
    Log::settings().info("Every track writes a distinct file name");
    return;
  }
  // The set counts a track once however many names it clashes over, and sorts the ids: clashes of
  // tracks 1 and 2 and of tracks 2 and 5 give 3 tracks, 2 names and "[1, 2, 5]".
  std::set<std::uint16_t> ids;
  for (const auto& clash : report.clashes) {
    for (const auto& party : clash.tracks) ids.insert(party.trackId);
  }
  Log::settings().warning("Tracks would write the same file name",
                          {{"pattern", report.pattern},
                           {"tracks", static_cast<long long>(ids.size())},
                           {"names", static_cast<long long>(report.clashes.size())},
                           {"ids", idList(ids)}});
}

}  // namespace zx4::BootAnnouncements
