#pragma once
// One file-system item as the filesystem routes report it.

#include <cstdint>
#include <optional>
#include <string>

namespace zx4::FilesystemRoutes {

struct DirectoryEntry {
  std::string name;  // the item's last path component, bytes as on disk
  std::string path;  // the item's absolute path
  bool isDirectory = false;
  bool isReadable = false;
  bool isWritable = false;
  std::optional<std::uint64_t> size;      // absent for folders
  std::optional<std::string> modifiedAt;  // ISO 8601, UTC, whole seconds
};

}  // namespace zx4::FilesystemRoutes
