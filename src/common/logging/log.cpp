#include "common/logging/log.hpp"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <utility>

#include "common/json/json_text.hpp"
#include "common/logging/log_line.hpp"
#include "common/logging/log_sinks.hpp"
#include "common/logging/shared_log_file.hpp"
#include "common/text/long_text.hpp"
#include "common/time/time_provider.hpp"

namespace zx4 {
namespace {

// Read on every record from any thread; written by configureLogging. No
// sinks: records go to standard error only.
std::atomic<LogSinks*> installedSinks{nullptr};
// Records between their reading of installedSinks and their last use of the
// sinks: sinks that end wait for none to remain.
std::atomic<int> recordsInFlight{0};

class InFlight {
 public:
  InFlight() { recordsInFlight.fetch_add(1); }
  ~InFlight() { recordsInFlight.fetch_sub(1, std::memory_order_release); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
};
std::atomic<int> minimumLevel{static_cast<int>(LogLevel::info)};
std::atomic<int> consoleMinimum{static_cast<int>(LogLevel::info)};
std::atomic<SharedLogFile::File*> debugFile{nullptr};

// What every sink shows of the record's metadata.
LogMetadata withLongValuesCut(const LogMetadata& metadata) {
  LogMetadata shown;
  shown.reserve(metadata.size());
  for (const auto& field : metadata) shown.emplace_back(field.key, cutLongText(field.value, kMaxLoggedValueBytes));
  return shown;
}

// The debug file at `path`; when it cannot be had there, the one at
// `fallback`, said on standard error (as is why `path` was refused).
SharedLogFile::File* openDebugFile(const std::string& path, const std::optional<std::string>& fallback) {
  if (auto* const file = SharedLogFile::handle(path); file != nullptr || !fallback || *fallback == path) return file;
  // The fallback's folder is made private when it is made.
  ::mkdir(std::filesystem::path(*fallback).parent_path().c_str(), 0700);
  auto* const file = SharedLogFile::handle(*fallback);
  if (file != nullptr) std::fprintf(stderr, "zx4: the debug log is \"%s\" instead\n", fallback->c_str());
  return file;
}

}  // namespace

std::string_view logLevelText(LogLevel level) {
  switch (level) {
    case LogLevel::trace: return "trace";
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::notice: return "notice";
    case LogLevel::warning: return "warning";
    case LogLevel::error: return "error";
    case LogLevel::critical: return "critical";
  }
  return "info";
}

LogField::LogField(std::string k, double v) : key(std::move(k)), value(json::numberText(v)) {}

void Logger::log(LogLevel level, std::string_view message, const LogMetadata& metadata,
                 std::string_view source) const noexcept {
  const int rank = static_cast<int>(level);
  const bool toConsole = rank >= consoleMinimum.load(std::memory_order_relaxed);
  const bool toRecords = rank >= minimumLevel.load(std::memory_order_relaxed);
  if (!toConsole && !toRecords) return;
  try {
    // One reading of the sinks' clock (the corrected clock: an atomic load, no
    // lock) stamps the record everywhere: the debug file, standard error and
    // the ring carry the date that names take.
    const InFlight record;
    LogSinks* const sinks = installedSinks.load();
    const SystemTime now = sinks != nullptr ? sinks->clock().correctedNowSync() : std::chrono::system_clock::now();
    // Names are as long as a request's body allows, and some records carry
    // every name at each change: each sink shows the head of a long value.
    std::string shownMessage = cutLongText(message, kMaxLoggedValueBytes);
    LogMetadata shownMetadata = withLongValuesCut(metadata);
    if (toConsole) {
      const std::string errorLine = standardErrorLine(now, level, label_, source, shownMessage, shownMetadata);
      std::fwrite(errorLine.data(), 1, errorLine.size(), stderr);
      std::fflush(stderr);
    }
    if (!toRecords || sinks == nullptr) return;

    if (auto* const file = debugFile.load(std::memory_order_acquire); file != nullptr) {
      SharedLogFile::writeLine(*file, debugFileLine(now, level, source, shownMessage, shownMetadata));
    }
    LogEntryMetadata ringMetadata;
    ringMetadata.reserve(shownMetadata.size());
    for (auto& field : shownMetadata) ringMetadata.emplace_back(std::move(field.key), std::move(field.value));
    sinks->ring().append(now, std::string(logLevelText(level)), std::string(source), std::move(shownMessage),
                         std::move(ringMetadata));
  } catch (...) {
    // Logging never fails its caller; an allocation failure loses the record.
  }
}

namespace Log {
const Logger& audio() { static const Logger logger("zx4.audio"); return logger; }
const Logger& api() { static const Logger logger("zx4.api"); return logger; }
const Logger& devices() { static const Logger logger("zx4.devices"); return logger; }
const Logger& server() { static const Logger logger("zx4.server"); return logger; }
const Logger& settings() { static const Logger logger("zx4.settings"); return logger; }
}  // namespace Log

void configureLogging(LogSinks& sinks, LogLevel level, std::optional<std::string> logFile, LogLevel consoleLevel,
                      std::optional<std::string> fallbackFile) {
  minimumLevel.store(static_cast<int>(level), std::memory_order_relaxed);
  consoleMinimum.store(static_cast<int>(consoleLevel), std::memory_order_relaxed);
  debugFile.store(logFile ? openDebugFile(*logFile, fallbackFile) : nullptr, std::memory_order_release);
  installedSinks.store(&sinks);
}

void configureLogging(LogSinks& sinks, LogLevel level, std::optional<std::string> logFile) {
  configureLogging(sinks, level, std::move(logFile), level);
}

void setConsoleLevel(LogLevel consoleLevel) {
  consoleMinimum.store(static_cast<int>(consoleLevel), std::memory_order_relaxed);
}

LogSinks::~LogSinks() {
  LogSinks* self = this;
  if (!installedSinks.compare_exchange_strong(self, nullptr)) return;
  // A record that read these sinks before they were withdrawn finishes with them.
  while (recordsInFlight.load() != 0) std::this_thread::yield();
}

std::optional<LogLevel> logLevelNamed(std::string_view text) {
  for (const auto level : {LogLevel::trace, LogLevel::debug, LogLevel::info, LogLevel::notice, LogLevel::warning,
                           LogLevel::error, LogLevel::critical}) {
    if (logLevelText(level) == text) return level;
  }
  return std::nullopt;
}

}  // namespace zx4
