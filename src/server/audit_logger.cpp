#include "server/audit_logger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "common/json/json_helpers.hpp"
#include "common/json/json_writer.hpp"
#include "common/logging/log.hpp"
#include "common/paths.hpp"
#include "common/runtime/blocking_pool.hpp"
#include "server/utf8.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;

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

}  // namespace

AuditLogger::AuditLogger(BlockingPool& pool, std::optional<fs::path> directory, Clock clock)
    : pool_(pool),
      directory_(directory ? std::move(*directory) : defaultDirectory()),
      clock_(std::move(clock)) {}

AuditLogger::~AuditLogger() { closeFile(); }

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
  writer.beginObject().member("ts", entry.ts).member("method", entry.method).member("path", entry.path);
  writer.member("status", entry.status).member("durationMs", entry.durationMs).member("ip", entry.ip);
  if (entry.userAgent) writer.member("userAgent", *entry.userAgent);
  if (entry.userId) writer.member("userId", *entry.userId);
  writer.endObject();
  return writer.take();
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

asio::awaitable<void> AuditLogger::log(Entry entry) {
  auto append = [this, line = encode(entry) + '\n'] { writeLine(line); };
  co_await pool_.run(std::move(append));
}

asio::awaitable<std::vector<AuditLogger::Entry>> AuditLogger::recent(std::optional<std::string> since,
                                                                     std::int64_t limit) {
  auto read = [this, since = std::move(since), limit] { return readRecent(since, limit); };
  co_return co_await pool_.run(std::move(read));
}

void AuditLogger::writeLine(const std::string& line) {
  std::lock_guard lock(mutex_);
  try {
    const std::string key = dayKey(clock_());
    if (currentDateKey_ != key || !currentHandle_) openDayFile(key);
    writeAll(currentHandle_.get(), line);
  } catch (const std::exception& error) {
    Log::server().warning("AuditLogger write failed", {{"error", error.what()}});
  }
}

void AuditLogger::openDayFile(const std::string& key) {
  closeFile();
  std::error_code error;
  fs::create_directories(directory_, error);
  if (error) throw std::system_error(error, "Cannot create " + directory_.string());
  const fs::path file = directory_ / ("audit-" + key + ".log");
  UniqueFd handle(::open(file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!handle) throw std::system_error(errno, std::generic_category(), "Cannot open " + file.string());
  endCutShortLine(handle.get());
  currentFile_ = file;
  currentHandle_ = std::move(handle);
  currentDateKey_ = key;
}

void AuditLogger::closeFile() {
  currentHandle_.reset();
  currentFile_.reset();
  currentDateKey_.reset();
}

std::vector<AuditLogger::Entry> AuditLogger::readRecent(const std::optional<std::string>& since,
                                                        std::int64_t limit) const {
  std::lock_guard lock(mutex_);
  const fs::path file = directory_ / ("audit-" + dayKey(clock_()) + ".log");
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return {};
  std::stringstream content;
  content << stream.rdbuf();
  const std::string text = content.str();
  if (stream.bad()) return {};

  const auto kept = static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 1, 1000));
  std::vector<Entry> entries;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    // A line cut short by a crash may end inside a character: it is skipped
    // like any line that does not decode, and the rest of the day is read.
    if (line.empty() || !isValidUtf8(line)) continue;
    auto entry = decode(line);
    if (!entry || (since && !(entry->ts > *since))) continue;
    entries.push_back(std::move(*entry));
  }
  if (entries.size() > kept) entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kept));
  return entries;
}

}  // namespace zx4
