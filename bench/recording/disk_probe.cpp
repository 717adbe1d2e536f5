/*
 * Finds the free space of a folder's filesystem through statvfs and its write speed by timing a dd
 * child process, reporting a failed call in the return value.
 */
#include "disk_probe.hpp"

#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace zx4::bench {

// f_bavail counts the blocks open to unprivileged processes, in units of f_frsize. A failed call
// gives 0, which callers see as a full disk.
std::uint64_t freeBytes(const std::filesystem::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

std::optional<double> ddWriteSpeed(const std::filesystem::path& folder, std::uint64_t megabytes) {
  const auto probe = folder / "dd-probe";
  std::vector<std::string> arguments = {"dd",         "if=/dev/zero", "of=" + probe.string(),
                                        "bs=1M",      "count=" + std::to_string(megabytes),
                                        "conv=fsync", "status=none"};
  // These pointers borrow the strings' buffers, so arguments must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  if (::posix_spawnp(&child, "dd", nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::error_code ignored;
  std::filesystem::remove(probe, ignored);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || elapsed.count() <= 0) return std::nullopt;
  // For example, 512 MiB is 536870912 bytes; in 2 s that is 268.4 MB/s.
  return static_cast<double>(megabytes << 20) / 1e6 / elapsed.count();
}

}  // namespace zx4::bench
