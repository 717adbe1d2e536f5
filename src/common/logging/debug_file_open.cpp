#include "common/logging/debug_file_open.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/unique_fd.hpp"

namespace zx4::DebugFileOpen {
namespace {

// Why the file described by `status` is not one this process may replace;
// empty when it is.
const char* notOurs(const struct stat& status) {
  if (S_ISLNK(status.st_mode)) return "it is a symbolic link";
  if (!S_ISREG(status.st_mode)) return "it is not a regular file";
  if (status.st_uid != ::geteuid()) return "it belongs to another user";
  if (status.st_nlink != 1) return "it has other names (hard links)";
  return "";
}

// Whether `path` is free for a new file: nothing is there, or a file of
// ours that may go; otherwise the reason is in `refusal`.
bool freeName(const std::string& path, std::string& refusal) {
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) != 0) {
    if (errno == ENOENT) return true;
    refusal = std::strerror(errno);
    return false;
  }
  refusal = notOurs(existing);
  if (!refusal.empty()) return false;
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  refusal = std::strerror(errno);
  return false;
}

}  // namespace

int openNew(const std::string& path, std::string& refusal) {
  if (!freeName(path, refusal)) return -1;
  // The exclusive create fails if anything took the name since it was freed.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) {
    refusal = std::strerror(errno);
    return -1;
  }
  // The process's umask may have taken bits from the mode; 0600 is meant.
  ::fchmod(fd, 0600);
  return fd;
}

void startAgain(const std::string& path, int fd) {
  const std::string previous = path + ".1";
  std::string refusal;
  if (freeName(previous, refusal) && ::rename(path.c_str(), previous.c_str()) == 0) {
    const UniqueFd fresh(openNew(path, refusal));
    // The number every writer holds now names the new file; a line being
    // written meanwhile ends in either file, whole.
    if (fresh && ::dup2(fresh.get(), fd) >= 0) return;
  }
  ::ftruncate(fd, 0);
}

}  // namespace zx4::DebugFileOpen
