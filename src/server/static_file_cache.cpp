/*
 * Answers repeated reads of small files from memory, after checking each time that the file on
 * disk is unchanged. find compares the stored stamp with a fresh one from stampBelow; store admits
 * a body only when its stamp is old enough, and evicts others to stay within the limits. The map
 * and its byte total change together under one mutex, which is not held during disk access.
 */
#include "server/static_file_cache.hpp"

#include <fcntl.h>

#include "common/unique_fd.hpp"

namespace zx4 {
namespace {

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

FileStamp FileStamp::of(const struct stat& status) {
  return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

// The change time is compared as well because a program can set the modification time back, but
// doing so moves the change time.
bool FileStamp::operator==(const FileStamp& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

std::optional<FileStamp> stampBelow(const std::string& root, const std::vector<std::string>& names) {
  if (names.empty()) return std::nullopt;
  // The root itself may be a link; only the names below it are refused as links.
  UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::nullopt;
  for (std::size_t index = 0; index + 1 < names.size(); ++index) {
    // Each name is opened relative to the folder already held, so swapping an earlier part of the
    // path for a link cannot redirect the walk.
    const int next = ::openat(folder.get(), names[index].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return std::nullopt;
    folder.reset(next);
  }
  struct stat status {};
  if (::fstatat(folder.get(), names.back().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  // The status is that of a link itself, not of its target, so a link as last name is refused
  // here.
  if (!S_ISREG(status.st_mode)) return std::nullopt;
  return FileStamp::of(status);
}

std::optional<StaticFileCache::Hit> StaticFileCache::find(const std::string& key, const std::string& root,
                                                          const std::vector<std::string>& names) const {
  FileStamp cached;
  {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    cached = found->second.stamp;
  }
  // The look at the disk happens outside the lock; the entry is read again
  // after it and served only if it still carries the stamp just checked.
  const auto current = stampBelow(root, names);
  if (!current || !(*current == cached)) return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end() || !(found->second.stamp == cached)) return std::nullopt;
  // The body is copied under the lock, so a later eviction cannot touch it. The content type is
  // only a view, so its text must outlive the cache.
  return Hit{found->second.body, found->second.contentType};
}

bool StaticFileCache::settled(const FileStamp& stamp) const {
  const auto limit = std::chrono::system_clock::to_time_t(clock_() - kSettleTime);
  // Whole seconds are compared strictly: at clock 100.0 the limit is 99, so a change at 98.9 is
  // settled and one at 99.0 is not.
  return stamp.modified.tv_sec < limit && stamp.changed.tv_sec < limit;
}

void StaticFileCache::store(const std::string& key, const FileStamp& stamp, const std::string& body,
                            std::string_view contentType) {
  if (body.size() > kMaxEntryBytes || !settled(stamp)) return;
  std::lock_guard lock(mutex_);
  if (const auto found = entries_.find(key); found != entries_.end()) {
    if (found->second.stamp == stamp) return;
    // The outdated entry leaves before room is made, so its bytes are not counted against its
    // replacement.
    totalBytes_ -= found->second.body.size();
    entries_.erase(found);
  }
  // Bounded: the entries that come first in path order make room.
  while (!entries_.empty() && (entries_.size() >= kMaxEntries || totalBytes_ + body.size() > kMaxTotalBytes)) {
    totalBytes_ -= entries_.begin()->second.body.size();
    entries_.erase(entries_.begin());
  }
  entries_.emplace(key, Entry{stamp, body, contentType});
  totalBytes_ += body.size();
}

std::size_t StaticFileCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace zx4
