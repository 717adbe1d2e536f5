#pragma once
// The audit log: one compact JSON line per mutating request, appended to the
// file of the current UTC day ("audit-yyyy-MM-dd.log" in ~/.zx4/audit).
// Operations run on the blocking pool, one at a time under the logger's
// mutex, so lines from concurrent requests are written whole, one after the
// other, and the control strand never waits on the disk. A write that fails
// is logged and loses its entry only; it never fails the request.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.hpp"

namespace zx4 {

namespace asio = boost::asio;
class BlockingPool;

class AuditLogger {
 public:
  struct Entry {
    std::string ts;  // UTC, "2026-12-13T18:38:43Z"
    std::string method;
    std::string path;  // with "?" and the query when the query is not empty
    int status = 0;
    std::int64_t durationMs = 0;
    std::string ip;
    std::optional<std::string> userAgent;
    std::optional<std::string> userId;

    friend bool operator==(const Entry&, const Entry&) = default;
  };
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `directory` absent: the default folder. Opens nothing yet.
  explicit AuditLogger(BlockingPool& pool, std::optional<std::filesystem::path> directory = std::nullopt,
                       Clock clock = std::chrono::system_clock::now);
  ~AuditLogger();
  AuditLogger(const AuditLogger&) = delete;
  AuditLogger& operator=(const AuditLogger&) = delete;

  // Appends the entry to the day's file; never throws.
  asio::awaitable<void> log(Entry entry);
  // The last `limit` (clamped to 1...1000) entries of today's file whose ts
  // is after `since`, oldest first; undecodable lines are skipped.
  asio::awaitable<std::vector<Entry>> recent(std::optional<std::string> since, std::int64_t limit);

  // ~/.zx4/audit
  static std::filesystem::path defaultDirectory();
  // ISO 8601 in UTC without fractional seconds.
  static std::string isoTimestamp(std::chrono::system_clock::time_point time);
  // "yyyy-MM-dd" in UTC.
  static std::string dayKey(std::chrono::system_clock::time_point time);
  // The entry as one line of the file, without the line feed.
  static std::string encode(const Entry& entry);
  static std::optional<Entry> decode(std::string_view line);

 private:
  void writeLine(const std::string& line);
  void openDayFile(const std::string& dayKey);
  void closeFile();
  std::vector<Entry> readRecent(const std::optional<std::string>& since, std::int64_t limit) const;

  BlockingPool& pool_;
  std::filesystem::path directory_;
  Clock clock_;
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::optional<std::filesystem::path> currentFile_;
  UniqueFd currentHandle_;
  std::optional<std::string> currentDateKey_;
};

}  // namespace zx4
