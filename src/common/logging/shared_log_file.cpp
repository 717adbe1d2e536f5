#include "common/logging/shared_log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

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

void syncToDisk(int fd) { ::fdatasync(fd); }

std::atomic<SyncFunction> syncFunction{&syncToDisk};

// Every record's thread used to wait for the disk here, the control strand
// and the writer threads among them, and under a recording's writeback one
// sync takes milliseconds. One thread syncs instead: each pass covers every
// line written before it began, so a burst of lines costs one sync.
class SyncThread {
 public:
  void mark(int fd) {
    {
      std::lock_guard guard(lock_);
      dirty_.insert(fd);
      if (!started_) start();
    }
    wake_.notify_one();
  }

 private:
  // Called with the lock held. Without a thread, the caller syncs itself.
  void start() {
    try {
      std::thread([this] { run(); }).detach();
      started_ = true;
    } catch (const std::system_error&) {
      for (const int fd : dirty_) syncFunction.load()(fd);
      dirty_.clear();
    }
  }

  void run() {
    pthread_setname_np(pthread_self(), "zx4-logsync");
    std::unique_lock guard(lock_);
    for (;;) {
      wake_.wait(guard, [this] { return !dirty_.empty(); });
      const std::set<int> files = std::exchange(dirty_, {});
      guard.unlock();
      for (const int fd : files) syncFunction.load()(fd);
      guard.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::set<int> dirty_;
  bool started_ = false;
};

// Lives for the process, as the descriptors do: it is never destroyed, so
// its thread never outlives it.
SyncThread& syncThread() {
  static auto* const thread = new SyncThread();
  return *thread;
}

}  // namespace

void setSyncFunction(SyncFunction sync) noexcept { syncFunction.store(sync != nullptr ? sync : &syncToDisk); }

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
  // The line, and the file size that makes it readable, reach the disk with
  // the sync thread's next pass; only the file's times may follow later.
  try {
    syncThread().mark(fd);
  } catch (...) {
    syncFunction.load()(fd);  // no room to note it: the caller syncs
  }
}

}  // namespace zx4::SharedLogFile
