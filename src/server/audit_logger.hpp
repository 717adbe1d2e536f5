#pragma once
// The audit log: one compact JSON line per mutating request, appended to the
// file of the current UTC day ("audit-yyyy-MM-dd.log" in ~/.zx4/audit).
// Writes run on the blocking pool, one at a time under the logger's mutex, so
// lines from concurrent requests are written whole, one after the other, and
// the control strand never waits on the disk. A write that fails is logged
// and loses its entry only; it never fails the request.
//
// No client can make the log hold up requests or fill the disk the
// recordings share: a field longer than kMaxFieldBytes is cut (with a mark
// that says so), a day file stops taking records at kMaxDayFileBytes, and
// only a regular file of its own is written (a link is not followed, a FIFO
// or a device at the name is left alone, a file with a second name is
// another file too); the records a day file does not take are dropped and
// counted. Requests refused before any route ran take at most
// kMaxRefusalBytes of a day, so that a flood of them leaves the rest for the
// writes.
//
// Reads take no lock the writers need and never take a writer's thread:
// they run one at a time on a thread of the logger's own and read the day
// file backwards from its end, only as far as the records asked for.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.hpp"

namespace zx4 {

namespace asio = boost::asio;
class BlockingPool;
namespace json {
class JSONWriter;
}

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
  // What became of the request: a route ran (whatever it answered), or it
  // was refused before any route did (no route matched, a foreign origin,
  // the shutdown under way).
  enum class Kind { write, refusal };

  static constexpr std::size_t kMaxFieldBytes = 2048;
  static constexpr std::uintmax_t kMaxDayFileBytes = 64 * 1024 * 1024;
  // The refusals' share of a day file. Counted from this process's first
  // record of the day: what earlier runs wrote counts as the writes'.
  static constexpr std::uintmax_t kMaxRefusalBytes = kMaxDayFileBytes / 16;

  // `directory` absent: the default folder. Opens nothing yet.
  explicit AuditLogger(BlockingPool& pool, std::optional<std::filesystem::path> directory = std::nullopt,
                       Clock clock = std::chrono::system_clock::now);
  ~AuditLogger();
  AuditLogger(const AuditLogger&) = delete;
  AuditLogger& operator=(const AuditLogger&) = delete;

  // Appends the entry, its long fields cut, to the day's file; never throws.
  asio::awaitable<void> log(Entry entry, Kind kind = Kind::write);
  // The last `limit` (clamped to 1...1000) entries of today's file whose ts
  // is after `since`, oldest first; undecodable lines are skipped. Only the
  // last kMaxDayFileBytes of the file are read (this logger writes no
  // further).
  asio::awaitable<std::vector<Entry>> recent(std::optional<std::string> since, std::int64_t limit);
  // The same entries handed to `write` in the task that reads them, on the
  // readers' thread; returns what `write` makes of them. One such read runs
  // at a time, and the next only once the last one's caller has its answer:
  // a crowd of readers never queues up finished reads, each holding its
  // records and answer until the whole crowd is read. Its callers share one
  // strand.
  asio::awaitable<std::string> recent(std::optional<std::string> since, std::int64_t limit,
                                      std::function<std::string(const std::vector<Entry>&)> write);
  // How many of today's records this process dropped: the day file (or the
  // refusals' share of it) was full, or it was not a regular file of its own.
  std::uint64_t droppedToday() const;

  // ~/.zx4/audit
  static std::filesystem::path defaultDirectory();
  // ISO 8601 in UTC without fractional seconds.
  static std::string isoTimestamp(std::chrono::system_clock::time_point time);
  // "yyyy-MM-dd" in UTC.
  static std::string dayKey(std::chrono::system_clock::time_point time);
  // The entry as one line of the file, without the line feed.
  static std::string encode(const Entry& entry);
  // The same object written by `writer`, which escapes "/" as the file does.
  static void encode(json::JSONWriter& writer, const Entry& entry);
  // Each text field longer than kMaxFieldBytes keeps its first bytes (whole
  // characters) followed by "[cut from <length> bytes]".
  static Entry withLongFieldsCut(Entry entry);
  static std::optional<Entry> decode(std::string_view line);

 private:
  void writeLine(const std::string& line, Kind kind);
  bool fits(std::uintmax_t bytes, Kind kind);
  void switchDay(const std::string& dayKey);
  // False (the file let go) when the open day file has gained a name.
  bool stillItsOwn();
  bool openDayFile();
  void closeFile();
  void drop();
  std::vector<Entry> readRecent(const std::optional<std::string>& since, std::int64_t limit) const;
  asio::awaitable<void> takeReadTurn();
  void passReadTurn();

  BlockingPool& pool_;
  // The turn of the reads that write their answer (see recent()).
  std::mutex turnMutex_;
  bool reading_ = false;
  // Each waiting read's own timer, which its frame owns: a logger that
  // outlives its callers keeps none.
  std::deque<std::weak_ptr<boost::asio::steady_timer>> waitingReads_;
  std::filesystem::path directory_;
  Clock clock_;
  // Held by writes only.
  std::mutex mutex_;
  // Guarded by mutex_.
  std::optional<std::filesystem::path> currentFile_;
  UniqueFd currentHandle_;
  std::optional<std::string> currentDateKey_;
  std::uintmax_t currentSize_ = 0;
  std::uintmax_t refusalBytes_ = 0;  // of the current day
  bool unusableReported_ = false;
  bool fullReported_ = false;
  bool refusalsFullReported_ = false;
  // Taken for a moment, never across a disk call, so reading the count
  // waits for no write.
  mutable std::mutex droppedMutex_;
  // Guarded by droppedMutex_.
  std::string droppedDay_;
  std::uint64_t dropped_ = 0;
  // Ended (its queued reads run) before the rest goes.
  std::unique_ptr<BlockingPool> reader_;
};

}  // namespace zx4
