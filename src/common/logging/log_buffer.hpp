#pragma once
// The in-memory ring of the newest 1000 log records, numbered by increasing
// id, from which the levels channel and the log routes read recent activity.
// The process's ring belongs to its log sinks (log_sinks.hpp).
// A mutex guards it: records arrive from any thread, including writer
// threads, and readers copy out at most what they ask for.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/time/time_provider.hpp"

namespace zx4 {

using LogEntryMetadata = std::vector<std::pair<std::string, std::string>>;

struct LogEntry {
  SystemTime timestamp;  // corrected time of the append
  std::string level;
  std::string module;
  std::string message;
  LogEntryMetadata metadata;
  std::uint64_t id = 0;  // 1 for the process's first entry, then +1 each
};

class LogBuffer {
 public:
  static constexpr std::size_t kCapacity = 1000;

  LogBuffer(std::size_t capacity, const TimeProvider& timeProvider);

  // Stamped with the ring's time provider.
  void append(std::string level, std::string module, std::string message,
              LogEntryMetadata metadata);
  // Stamped with `timestamp`: the loggers read the corrected clock once per
  // record, for the debug file and the ring alike.
  void append(SystemTime timestamp, std::string level, std::string module, std::string message,
              LogEntryMetadata metadata);

  // Newest first; `level` compares case-insensitively, `module` is a
  // case-sensitive substring (an empty one matches every entry).
  std::vector<LogEntry> getRecent(std::size_t limit, std::optional<std::string_view> level = {},
                                  std::optional<std::string_view> module = {}) const;

  // Entries with an id above `id`, oldest first, at most `limit`.
  std::vector<LogEntry> getLogsSince(std::uint64_t id, std::size_t limit) const;

  std::uint64_t lastId() const;
  std::size_t logCount() const;
  std::size_t capacity() const { return capacity_; }

 private:
  const LogEntry& atAge(std::size_t newestOffset) const;  // 0 = newest

  const std::size_t capacity_;
  const TimeProvider& timeProvider_;
  mutable std::mutex mutex_;
  std::vector<LogEntry> buffer_;
  std::size_t writeIndex_ = 0;
  std::uint64_t totalCount_ = 0;
};

}  // namespace zx4
