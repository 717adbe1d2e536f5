#include "common/logging/shared_log_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "common/logging/debug_file_open.hpp"

namespace zx4::SharedLogFile {

struct File {
  File(std::string path, std::uintmax_t maxBytes, int fd) : path(std::move(path)), maxBytes(maxBytes), fd(fd) {}

  const std::string path;
  const std::uintmax_t maxBytes;
  // Never changes: starting the file again puts the new file under it.
  const int fd;
  // The bytes written since the file began, as the writers count them; the
  // file's own size decides when it starts again.
  std::atomic<std::uintmax_t> size{0};
  std::mutex restart;
};

namespace {

std::mutex tableLock;
// A file lives as long as the process, since a thread may log during exit;
// so does the table, which keeps every file reachable to the end.
std::map<std::string, File*>& table() {
  static auto* const files = new std::map<std::string, File*>();
  return *files;
}

// Records still reach standard error and the ring without the file; the
// operator is told once why it is missing.
void reportUnopened(const std::string& path, const char* reason) {
  std::fprintf(stderr, "zx4: the debug log \"%s\" cannot be opened: %s\n", path.c_str(), reason);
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

// Writers that find the count past the bound come here one at a time; the
// first starts the file again, the others find it small and go on.
void keepWithinBound(File& file, std::size_t incoming) noexcept {
  std::lock_guard guard(file.restart);
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) return;
  const auto size = static_cast<std::uintmax_t>(status.st_size);
  // A line longer than the bound is written into an empty file all the same.
  if (size > 0 && size + incoming > file.maxBytes) {
    DebugFileOpen::startAgain(file.path, file.fd);
    file.size.store(0, std::memory_order_relaxed);
  } else {
    file.size.store(size, std::memory_order_relaxed);
  }
}

}  // namespace

void setSyncFunction(SyncFunction sync) noexcept { syncFunction.store(sync != nullptr ? sync : &syncToDisk); }

File* handle(const std::string& path, std::uintmax_t maxBytes) {
  std::lock_guard lock(tableLock);
  auto& files = table();
  if (const auto found = files.find(path); found != files.end()) return found->second;
  std::string refusal;
  const int fd = DebugFileOpen::openNew(path, refusal);
  if (fd < 0) {
    reportUnopened(path, refusal.c_str());
    return nullptr;
  }
  File* const file = new File(path, maxBytes, fd);
  files.emplace(path, file);
  return file;
}

int descriptor(const File& file) noexcept { return file.fd; }

void writeLine(File& file, const std::string& line) noexcept {
  if (file.size.load(std::memory_order_relaxed) + line.size() > file.maxBytes) keepWithinBound(file, line.size());
  const int fd = file.fd;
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
    file.size.fetch_add(static_cast<std::uintmax_t>(written), std::memory_order_relaxed);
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
