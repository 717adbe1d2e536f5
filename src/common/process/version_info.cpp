/*
 * Finds the running build's version and commit in the first version.json that exists, and keeps
 * them with the time of that read in one process-wide record.
 */
#include "common/process/version_info.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/json/json_helpers.hpp"
#include "common/paths.hpp"

namespace zx4 {

std::pair<std::string, std::string> VersionInfo::readVersionJSON(
    const std::vector<std::filesystem::path>& candidates) {
  const std::pair<std::string, std::string> fallback{"dev", "unknown"};
  for (const auto& candidate : candidates) {
    std::error_code error;
    // On an error exists() returns false, so a candidate that cannot be examined is passed over
    // like a missing one.
    if (!std::filesystem::exists(candidate, error)) continue;
    std::ifstream file(candidate, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    // With exceptions turned off, malformed or empty text gives a discarded value, which is not an
    // object and so takes the fallback.
    const auto payload = nlohmann::json::parse(content.str(), nullptr, false);
    if (!payload.is_object()) return fallback;
    const auto version = payload.find("version");
    const auto commit = payload.find("commit");
    if (version == payload.end() || commit == payload.end() || !version->is_string() ||
        !commit->is_string()) {
      return fallback;
    }
    return {version->get<std::string>(), commit->get<std::string>()};
  }
  return fallback;
}

std::vector<std::filesystem::path> VersionInfo::candidateLocations() {
  const auto executable = paths::executableDirectory();
  return {paths::resourceDirectory() / "version.json",
          executable.parent_path() / "share" / "zx4" / "version.json"};
}

const VersionInfo& VersionInfo::current() {
  // A function-local static: threads that arrive during the first read wait for it and then share
  // the same record.
  static const VersionInfo info = [] {
    auto [version, commit] = readVersionJSON(candidateLocations());
    return VersionInfo{std::move(version), std::move(commit),
                       JSONHelpers::iso8601Basic(std::chrono::system_clock::now())};
  }();
  return info;
}

}  // namespace zx4
