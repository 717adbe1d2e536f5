#pragma once

// How the recording logs write a split size ("default" when none is set) and
// a file ("?" before one is open), and how a track says that its file
// cannot be written or its copy is not recorded.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zx4 {

inline std::string sizeText(const std::optional<std::uint64_t>& megabytes) {
  return megabytes ? std::to_string(*megabytes) : std::string("default");
}

inline std::string fileName(const std::optional<std::filesystem::path>& path) {
  return path ? path->filename().string() : "?";
}

// The track's sentence for a secondary copy it asks for that is not
// recorded, and why.
inline std::string copyNotRecorded(const std::string& reason) {
  return "The secondary copy is not recorded: " + reason;
}

// What a track says of both copies of its take: the primary's sentence
// first, both when both have one.
inline std::optional<std::string> joinedSentences(const std::optional<std::string>& primary,
                                                  const std::optional<std::string>& secondary) {
  if (primary && secondary) return *primary + ". " + *secondary;
  return primary ? primary : secondary;
}

// The track's sentence for a file that cannot be written: the file and the
// reason.
inline std::string cannotWriteTo(const std::optional<std::filesystem::path>& path, const std::string& reason) {
  return "Cannot write to " + (path ? path->string() : std::string("the recording file")) + ": " + reason;
}

}  // namespace zx4
