#pragma once
// Structured logging: a message plus ordered key=value metadata, sent through
// one of the named loggers to standard error, the debug file and the log ring,
// each stamped with the same reading of the corrected clock.
// Logging never throws and never fails the caller. Not for the audio thread.

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zx4 {

enum class LogLevel { trace, debug, info, notice, warning, error, critical };

std::string_view logLevelText(LogLevel level);

// One metadata pair; the value is kept in its text form.
struct LogField {
  std::string key;
  std::string value;

  LogField(std::string k, std::string_view v) : key(std::move(k)), value(v) {}
  LogField(std::string k, const char* v) : key(std::move(k)), value(v) {}
  LogField(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  LogField(std::string k, bool v) : key(std::move(k)), value(v ? "true" : "false") {}
  template <std::integral T>
  LogField(std::string k, T v) : key(std::move(k)), value(std::to_string(v)) {}
  LogField(std::string k, double v);
  LogField(std::string k, float v) : LogField(std::move(k), static_cast<double>(v)) {}
};

using LogMetadata = std::vector<LogField>;

// The source written for the engine's own records.
inline constexpr std::string_view kLogSource = "ZX4AudioEngine";

class Logger {
 public:
  explicit Logger(std::string label) : label_(std::move(label)) {}

  void log(LogLevel level, std::string_view message, const LogMetadata& metadata = {},
           std::string_view source = kLogSource) const noexcept;

  void trace(std::string_view m, const LogMetadata& md = {}) const noexcept { log(LogLevel::trace, m, md); }
  void debug(std::string_view m, const LogMetadata& md = {}) const noexcept { log(LogLevel::debug, m, md); }
  void info(std::string_view m, const LogMetadata& md = {}) const noexcept { log(LogLevel::info, m, md); }
  void notice(std::string_view m, const LogMetadata& md = {}) const noexcept { log(LogLevel::notice, m, md); }
  void warning(std::string_view m, const LogMetadata& md = {}) const noexcept { log(LogLevel::warning, m, md); }
  void error(std::string_view m, const LogMetadata& md = {}) const noexcept { log(LogLevel::error, m, md); }
  void critical(std::string_view m, const LogMetadata& md = {}) const noexcept { log(LogLevel::critical, m, md); }

  const std::string& label() const { return label_; }

 private:
  std::string label_;
};

namespace Log {
const Logger& audio();     // "zx4.audio"
const Logger& api();       // "zx4.api"
const Logger& devices();   // "zx4.devices"
const Logger& server();    // "zx4.server"
const Logger& settings();  // "zx4.settings"
}  // namespace Log

class LogSinks;

// Every sink shows a message or metadata value longer than this as its
// head and a mark (cutLongText).
inline constexpr std::size_t kMaxLoggedValueBytes = 2048;

// Installs the process's log handling: records at `level` or above go to
// the debug file at `logFile` and to the ring of `sinks`, those at
// `consoleLevel` or above to standard error; all are stamped by the clock
// of `sinks`, which the caller owns (common/logging/log_sinks.hpp). Before
// this call records go to standard error only.
// The debug file is made anew (see SharedLogFile::handle). When `logFile`
// cannot be had, the file is `fallbackFile` (its folder made private when
// missing), said on standard error; none when that fails too or `logFile`
// is absent.
void configureLogging(LogSinks& sinks, LogLevel level, std::optional<std::string> logFile, LogLevel consoleLevel,
                      std::optional<std::string> fallbackFile = std::nullopt);
// The same level everywhere.
void configureLogging(LogSinks& sinks, LogLevel level, std::optional<std::string> logFile);
// Changes the least level standard error shows; the debug file is unchanged.
void setConsoleLevel(LogLevel consoleLevel);

// The level named `text` ("debug", "info", ...); none for any other text.
std::optional<LogLevel> logLevelNamed(std::string_view text);

}  // namespace zx4
