#pragma once

// How the recording logs write a split size ("default" when none is set) and
// a file ("?" before one is open).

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

}  // namespace zx4
