#pragma once
// Small UI files kept in memory, so that a request for one is answered on
// the connection's own thread without the blocking pool. An entry is served
// only while the path still leads, name by name and without a link, to a
// regular file with the same device, inode, size and change times as when it
// was read; anything else is a miss, and the caller reads the file anew. The
// cache is bounded in entries and bytes; any thread may use it.

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zx4 {

// What identifies one version of a file.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static FileStamp of(const struct stat& status);
  bool operator==(const FileStamp& other) const;
};

class StaticFileCache {
 public:
  static constexpr std::size_t kMaxEntryBytes = 128 * 1024;
  static constexpr std::size_t kMaxEntries = 64;
  static constexpr std::size_t kMaxTotalBytes = 2 * 1024 * 1024;
  // File times tick coarsely: a file changed again within the same tick as
  // its last change keeps its stamp. Only files whose last change is older
  // than this are kept, so that any later change shows in the stamp.
  static constexpr std::chrono::seconds kSettleTime{1};

  using Clock = std::function<std::chrono::system_clock::time_point()>;
  explicit StaticFileCache(Clock clock = std::chrono::system_clock::now) : clock_(std::move(clock)) {}

  struct Hit {
    std::string body;
    std::string_view contentType;
  };

  // The cached content of `key` (the file's normalised path), when the file
  // reached through `names` below `root` is still the one that was read.
  std::optional<Hit> find(const std::string& key, const std::string& root, const std::vector<std::string>& names) const;
  // Keeps a file that was read whole while its stamp stayed `stamp`; larger
  // files and files changed too recently are not kept.
  void store(const std::string& key, const FileStamp& stamp, const std::string& body, std::string_view contentType);

  std::size_t size() const;

 private:
  struct Entry {
    FileStamp stamp;
    std::string body;
    std::string_view contentType;
  };

  bool settled(const FileStamp& stamp) const;

  Clock clock_;
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::map<std::string, Entry, std::less<>> entries_;
  std::size_t totalBytes_ = 0;
};

// The stamp of the regular file reached through `names` below `root`
// without following a link at any step; none when there is no such file.
// Only looks (never opens the file), so nothing planted can make it wait.
std::optional<FileStamp> stampBelow(const std::string& root, const std::vector<std::string>& names);

}  // namespace zx4
