#include "common/logging/shared_log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace zx4::SharedLogFile {
namespace {

std::mutex tableLock;
std::map<std::string, int>& table() {
  static std::map<std::string, int> handles;
  return handles;
}

int openDebugFile(const std::string& path) {
  // O_NONBLOCK keeps a FIFO planted at the path from blocking the start.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  ::fchmod(fd, 0600);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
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
  ::fsync(fd);
}

}  // namespace zx4::SharedLogFile
