#pragma once

// How the recording logs write a split size ("default" when none is set) and
// a file ("?" before one is open), and how a track says that its file
// cannot be written.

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

// The track's sentence for a file that cannot be written: the file and the
// reason.
inline std::string cannotWriteTo(const std::optional<std::filesystem::path>& path, const std::string& reason) {
  return "Cannot write to " + (path ? path->string() : std::string("the recording file")) + ": " + reason;
}

}  // namespace zx4
