#include "server/audit_logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <ctime>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/json/json_helpers.hpp"
#include "common/json/json_writer.hpp"
#include "common/logging/log.hpp"
#include "common/paths.hpp"
#include "common/regular_file.hpp"
#include "common/runtime/blocking_pool.hpp"
#include "common/text/long_text.hpp"
#include "server/audit_file_tail.hpp"
#include "server/utf8.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;

// A line the writer makes is far shorter: each field within
// kMaxFieldBytes and its mark, escaped at most sixfold. A longer line (one
// written before fields were cut) is passed over rather than held.
constexpr std::size_t kMaxLineBytes = 64 * 1024;
constexpr std::int64_t kMaxRecent = 1000;

std::optional<std::string> optionalText(const nlohmann::json& object, const char* key, bool& valid) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) {
    valid = false;
    return std::nullopt;
  }
  return found->get<std::string>();
}

void writeAll(int handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(handle, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "write");
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// A file whose last line was cut short (the process ended in the middle of
// a write) gets its line feed first, so the next record starts a line of its
// own instead of being glued to the broken one and lost with it.
void endCutShortLine(int handle) {
  const off_t size = ::lseek(handle, 0, SEEK_END);
  if (size <= 0) return;
  char last = '\n';
  if (::pread(handle, &last, 1, size - 1) == 1 && last != '\n') writeAll(handle, "\n");
}

// A file with a second name is someone else's file too (a hard link planted
// at the day's name would have the records written into it).
bool ofItsOwn(const struct stat& status) { return S_ISREG(status.st_mode) && status.st_nlink <= 1; }

constexpr const char* kNotRegular = "Audit file is not a regular file: the day's records are dropped";

// Why the day's name cannot be appended to.
const char* refusalOf(const struct stat& status) {
  return S_ISREG(status.st_mode) ? "Audit file has more than one link: the day's records are dropped" : kNotRegular;
}

struct DayFileOpening {
  UniqueFd handle;
  const char* refusal = nullptr;  // set when the handle is empty
};

// Only a regular file with no other name is appended to. The name is looked
// at first, so a FIFO or a device there is never opened (the open of a FIFO
// may wait for a reader, and opening a device may act on it); a link is
// never followed; and since the name may be swapped between the look and
// the open, the open cannot wait and the opened file is checked again.
// Whatever else the name holds is left as it is.
DayFileOpening openRegularForAppend(const fs::path& file) {
  struct stat status {};
  if (::lstat(file.c_str(), &status) == 0) {
    if (!ofItsOwn(status)) return {{}, refusalOf(status)};
  } else if (errno != ENOENT) {
    throw std::system_error(errno, std::generic_category(), "Cannot look at " + file.string());
  }
  UniqueFd handle(
      ::open(file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (!handle && (errno == ELOOP || errno == EISDIR || errno == ENXIO)) return {{}, kNotRegular};
  if (!handle) throw std::system_error(errno, std::generic_category(), "Cannot open " + file.string());
  if (::fstat(handle.get(), &status) != 0) {
    throw std::system_error(errno, std::generic_category(), "Cannot look at " + file.string());
  }
  if (!ofItsOwn(status)) return {{}, refusalOf(status)};
  return {std::move(handle), nullptr};
}

std::uintmax_t fileSize(int handle) {
  struct stat status {};
  if (::fstat(handle, &status) != 0) throw std::system_error(errno, std::generic_category(), "fstat");
  return static_cast<std::uintmax_t>(status.st_size);
}

// Lines this writer makes start with their time: one not after `since` is
// passed over without decoding the rest, so a `since` that keeps few
// records costs a comparison per line, not a decoding.
bool writtenNoLaterThan(std::string_view line, const std::string& since) {
  constexpr std::string_view start = R"({"ts":")";
  if (!line.starts_with(start)) return false;
  const auto end = line.find('"', start.size());
  if (end == std::string_view::npos) return false;
  const auto ts = line.substr(start.size(), end - start.size());
  return ts.find('\\') == std::string_view::npos && !(ts > since);
}

}  // namespace

AuditLogger::AuditLogger(BlockingPool& pool, std::optional<fs::path> directory, Clock clock)
    : pool_(pool),
      directory_(directory ? std::move(*directory) : defaultDirectory()),
      clock_(std::move(clock)),
      reader_(std::make_unique<BlockingPool>(1, "zx4-audit-read")) {}

AuditLogger::~AuditLogger() {
  reader_.reset();
  closeFile();
}

fs::path AuditLogger::defaultDirectory() { return paths::stateDirectory() / "audit"; }

std::string AuditLogger::isoTimestamp(std::chrono::system_clock::time_point time) {
  return JSONHelpers::iso8601Basic(time);
}

std::string AuditLogger::dayKey(std::chrono::system_clock::time_point time) {
  return isoTimestamp(time).substr(0, 10);
}

// The file keeps its strings with "/" escaped as "\/" too.
std::string AuditLogger::encode(const Entry& entry) {
  json::JSONWriter writer(json::Solidus::escaped);
  encode(writer, entry);
  return writer.take();
}

void AuditLogger::encode(json::JSONWriter& writer, const Entry& entry) {
  writer.beginObject().member("ts", entry.ts).member("method", entry.method).member("path", entry.path);
  writer.member("status", entry.status).member("durationMs", entry.durationMs).member("ip", entry.ip);
  if (entry.userAgent) writer.member("userAgent", *entry.userAgent);
  if (entry.userId) writer.member("userId", *entry.userId);
  writer.endObject();
}

std::optional<AuditLogger::Entry> AuditLogger::decode(std::string_view line) {
  const auto object = nlohmann::json::parse(line, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  const auto integer = [&](const char* key, std::int64_t lowest, std::int64_t highest) -> std::optional<std::int64_t> {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return std::nullopt;
    if (found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(highest)) {
      return std::nullopt;
    }
    const auto value = found->get<std::int64_t>();
    if (value < lowest || value > highest) return std::nullopt;
    return value;
  };
  auto ts = text("ts");
  auto method = text("method");
  auto path = text("path");
  const auto status = integer("status", INT32_MIN, INT32_MAX);
  const auto duration = integer("durationMs", INT64_MIN, INT64_MAX);
  auto ip = text("ip");
  if (!ts || !method || !path || !status || !duration || !ip) return std::nullopt;
  bool valid = true;
  Entry entry{std::move(*ts),
              std::move(*method),
              std::move(*path),
              static_cast<int>(*status),
              *duration,
              std::move(*ip),
              optionalText(object, "userAgent", valid),
              optionalText(object, "userId", valid)};
  if (!valid) return std::nullopt;
  return entry;
}

AuditLogger::Entry AuditLogger::withLongFieldsCut(Entry entry) {
  for (std::string* text : {&entry.method, &entry.path, &entry.ip}) *text = cutLongText(*text, kMaxFieldBytes);
  for (auto* text : {&entry.userAgent, &entry.userId}) {
    if (*text) **text = cutLongText(**text, kMaxFieldBytes);
  }
  return entry;
}

asio::awaitable<void> AuditLogger::log(Entry entry, Kind kind) {
  auto append = [this, line = encode(withLongFieldsCut(std::move(entry))) + '\n', kind] { writeLine(line, kind); };
  co_await pool_.run(std::move(append));
}

asio::awaitable<std::vector<AuditLogger::Entry>> AuditLogger::recent(std::optional<std::string> since,
                                                                     std::int64_t limit) {
  auto read = [this, since = std::move(since), limit] { return readRecent(since, limit); };
  co_return co_await reader_->run(std::move(read));
}

asio::awaitable<std::string> AuditLogger::recent(std::optional<std::string> since, std::int64_t limit,
                                                 std::function<std::string(const std::vector<Entry>&)> write) {
  co_await takeReadTurn();
  struct Turn {
    AuditLogger* logger;
    ~Turn() { logger->passReadTurn(); }
  } turn{this};
  auto read = [this, since = std::move(since), limit, write = std::move(write)] {
    return write(readRecent(since, limit));
  };
  co_return co_await reader_->run(std::move(read));
}

asio::awaitable<void> AuditLogger::takeReadTurn() {
  const auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<asio::steady_timer> turn;
  {
    std::lock_guard lock(turnMutex_);
    if (!reading_) {
      reading_ = true;
      co_return;
    }
    turn = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    waitingReads_.push_back(turn);
  }
  co_await turn->async_wait(asio::as_tuple(asio::use_awaitable));
}

// The turn passes straight to the next waiting read, woken on its own
// executor (the callers' strand, so that the wait has begun).
void AuditLogger::passReadTurn() {
  std::lock_guard lock(turnMutex_);
  while (!waitingReads_.empty()) {
    auto next = waitingReads_.front().lock();
    waitingReads_.pop_front();
    if (!next) continue;  // its caller is gone
    asio::post(next->get_executor(), [next] { next->cancel(); });
    return;
  }
  reading_ = false;
}

std::uint64_t AuditLogger::droppedToday() const {
  const std::string today = dayKey(clock_());
  std::lock_guard lock(droppedMutex_);
  return droppedDay_ == today ? dropped_ : 0;
}

void AuditLogger::writeLine(const std::string& line, Kind kind) {
  std::lock_guard lock(mutex_);
  try {
    const std::string key = dayKey(clock_());
    if (currentDateKey_ != key) switchDay(key);
    if (!currentHandle_ && !openDayFile()) return drop();
    if (!stillItsOwn()) return drop();
    if (!fits(line.size(), kind)) return drop();
    writeAll(currentHandle_.get(), line);
    currentSize_ += line.size();
    if (kind == Kind::refusal) refusalBytes_ += line.size();
  } catch (const std::exception& error) {
    // A line written in part is ended when the file is opened again, and
    // the size is read afresh.
    closeFile();
    Log::server().warning("AuditLogger write failed", {{"error", error.what()}});
  }
}

// Whether the day file takes a line of `bytes` more; says once a day why
// not.
bool AuditLogger::fits(std::uintmax_t bytes, Kind kind) {
  if (kind == Kind::refusal && refusalBytes_ + bytes > kMaxRefusalBytes) {
    if (!std::exchange(refusalsFullReported_, true)) {
      Log::server().warning("Audit share of refused requests full: the day's further refusals are dropped",
                            {{"file", currentFile_->string()}, {"limitBytes", kMaxRefusalBytes}});
    }
    return false;
  }
  if (currentSize_ + bytes > kMaxDayFileBytes) {
    if (!std::exchange(fullReported_, true)) {
      Log::server().warning("Audit file full: the day's further records are dropped",
                            {{"file", currentFile_->string()}, {"limitBytes", kMaxDayFileBytes}});
    }
    return false;
  }
  return true;
}

void AuditLogger::switchDay(const std::string& key) {
  closeFile();
  currentDateKey_ = key;
  refusalBytes_ = 0;
  unusableReported_ = false;
  fullReported_ = false;
  refusalsFullReported_ = false;
  std::lock_guard lock(droppedMutex_);
  droppedDay_ = key;
  dropped_ = 0;
}

// False when the day's name holds something other than a regular file of
// its own.
bool AuditLogger::openDayFile() {
  std::error_code error;
  fs::create_directories(directory_, error);
  if (error) throw std::system_error(error, "Cannot create " + directory_.string());
  const fs::path file = directory_ / ("audit-" + *currentDateKey_ + ".log");
  DayFileOpening opening = openRegularForAppend(file);
  if (!opening.handle) {
    if (!std::exchange(unusableReported_, true)) Log::server().warning(opening.refusal, {{"file", file.string()}});
    return false;
  }
  endCutShortLine(opening.handle.get());
  currentSize_ = fileSize(opening.handle.get());
  currentFile_ = file;
  currentHandle_ = std::move(opening.handle);
  return true;
}

// A name given to the open day file since it was opened makes it someone
// else's too: it is let go, and the day's name is looked at afresh for each
// record (see openDayFile).
bool AuditLogger::stillItsOwn() {
  struct stat status {};
  if (::fstat(currentHandle_.get(), &status) != 0) {
    throw std::system_error(errno, std::generic_category(), "Cannot look at " + currentFile_->string());
  }
  if (ofItsOwn(status)) return true;
  if (!std::exchange(unusableReported_, true)) {
    Log::server().warning(refusalOf(status), {{"file", currentFile_->string()}});
  }
  closeFile();
  return false;
}

void AuditLogger::closeFile() {
  currentHandle_.reset();
  currentFile_.reset();
}

void AuditLogger::drop() {
  std::lock_guard lock(droppedMutex_);
  ++dropped_;
}

// Newest first until enough are kept, then turned to file order.
std::vector<AuditLogger::Entry> AuditLogger::readRecent(const std::optional<std::string>& since,
                                                        std::int64_t limit) const {
  const fs::path file = directory_ / ("audit-" + dayKey(clock_()) + ".log");
  const RegularFile opened = openRegularFile(file, UINTMAX_MAX, LastLink::refused);
  if (opened.outcome != RegularFile::Outcome::opened || !ofItsOwn(opened.status)) return {};
  const auto kept = static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 1, kMaxRecent));
  std::vector<Entry> entries;
  const auto take = [&](std::string_view line) {
    // A line cut short by a crash may end inside a character: it is skipped
    // like any line that does not decode.
    if (line.empty() || (since && writtenNoLaterThan(line, *since)) || !isValidUtf8(line)) return true;
    auto entry = decode(line);
    if (entry && (!since || entry->ts > *since)) entries.push_back(std::move(*entry));
    return entries.size() < kept;
  };
  const BackwardLineReading reading{.maxLineBytes = kMaxLineBytes, .maxBytes = kMaxDayFileBytes};
  visitLinesBackwards(opened.file.get(), static_cast<std::uintmax_t>(opened.status.st_size), reading, take);
  std::reverse(entries.begin(), entries.end());
  return entries;
}

}  // namespace zx4
