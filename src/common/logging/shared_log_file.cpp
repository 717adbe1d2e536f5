#include "common/logging/shared_log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace zx4::SharedLogFile {
namespace {

std::mutex tableLock;
std::map<std::string, int>& table() {
  static std::map<std::string, int> handles;
  return handles;
}

// Records still reach standard error and the ring without the file; the
// operator is told once why it is missing.
void reportUnopened(const std::string& path, const char* reason) {
  std::fprintf(stderr, "zx4: the debug log \"%s\" cannot be opened: %s\n", path.c_str(), reason);
}

// A file left at the path is never written into: it may be a hard link to
// another file, or belong to another user who could read what we write. It
// is removed and a new file of ours (mode 0600) is created in its place; the
// exclusive create fails if anything took the name in between. A link or
// anything else that is not a regular file is left alone.
int openDebugFile(const std::string& path) {
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISREG(existing.st_mode)) {
      reportUnopened(path, "something other than a regular file is there");
      return -1;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      reportUnopened(path, std::strerror(errno));
      return -1;
    }
  } else if (errno != ENOENT) {
    reportUnopened(path, std::strerror(errno));
    return -1;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    reportUnopened(path, std::strerror(errno));
    return -1;
  }
  // The process's umask may have taken bits from the mode; 0600 is meant.
  ::fchmod(fd, 0600);
  return fd;
}

}  // namespace

int handle(const std::string& path) {
  std::lock_guard lock(tableLock);
  auto& handles = table();
  if (const auto found = handles.find(path); found != handles.end()) return found->second;
  const int fd = openDebugFile(path);
  if (fd >= 0) handles.emplace(path, fd);
  return fd;
}

void writeLine(int fd, const std::string& line) noexcept {
  const char* data = line.data();
  std::size_t remaining = line.size();
  while (remaining > 0) {
    const ssize_t written = ::write(fd, data, remaining);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    remaining -= static_cast<std::size_t>(written);
  }
  // The line, and the file size that makes it readable, are on the disk
  // when the call returns; only the file's times may follow later, which
  // the synchronisation of every line need not wait for.
  ::fdatasync(fd);
}

}  // namespace zx4::SharedLogFile
