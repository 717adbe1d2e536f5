/*
 * Walks from "/" to the folder holding an item, so that callers can act on the item by descriptor
 * and name.
 */
#include "api/filesystem/no_follow_open.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace zx4::FilesystemRoutes {

namespace fs = std::filesystem;

HeldItem openHolder(const fs::path& path) {
  std::vector<std::string> names;
  for (const auto& part : path.relative_path()) {
    if (!part.empty()) names.push_back(part.string());  // skips a trailing separator
  }
  HeldItem item;
  item.parent.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!item.parent.valid()) {
    item.error = errno;
    return item;
  }
  if (names.empty()) {
    item.name.assign(1, '.');
    return item;
  }
  // Stops before the last name: for "/a/b/c" it opens "a" and then "b", and "c" becomes the item's
  // name, whether or not it exists.
  for (std::size_t index = 0; index + 1 < names.size(); ++index) {
    const int next = ::openat(item.parent.get(), names[index].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      item.error = errno;
      return item;
    }
    // The reset closes the previous folder, which is no longer needed once the next one is open.
    item.parent.reset(next);
  }
  item.name = std::move(names.back());
  return item;
}

bool mayAccess(const HeldItem& item, int mode) {
  if (!item.parent.valid()) return false;
  return ::faccessat(item.parent.get(), item.name.c_str(), mode, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

std::string errorText(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace zx4::FilesystemRoutes
