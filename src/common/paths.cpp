/*
 * Works out the install and state locations from /proc/self/exe, the environment and the password
 * database afresh on each call.
 */
#include "common/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace zx4::paths {

std::filesystem::path executableDirectory() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  // Reusing `error` selects the overload that does not throw: if the working directory cannot be
  // read either, the result is an empty path.
  if (error) return std::filesystem::current_path(error);
  return executable.parent_path();
}

std::filesystem::path resourceDirectory() { return executableDirectory() / "resources"; }

std::filesystem::path homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

std::filesystem::path stateDirectory() { return homeDirectory() / ".zx4"; }

}  // namespace zx4::paths
