#pragma once
// Which build is running: read once from "version.json" in the resource
// folder beside the executable, "dev"/"unknown" when missing or unreadable.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zx4 {

struct VersionInfo {
  std::string version;
  std::string commit;
  std::string buildDate;  // when the record was first read, basic ISO 8601

  // Computed at first use and never again.
  static const VersionInfo& current();

  // The first candidate that exists decides; the record is all or nothing.
  static std::pair<std::string, std::string> readVersionJSON(
      const std::vector<std::filesystem::path>& candidates);
  // <exe>/resources/version.json, then <exe>/../share/zx4/version.json.
  static std::vector<std::filesystem::path> candidateLocations();
};

}  // namespace zx4
