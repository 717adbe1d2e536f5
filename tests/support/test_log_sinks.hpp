#pragma once
// The test program's log sinks, stamped by a corrected clock of their own:
// the program owns them for its whole run, as the server's entry owns its
// own, so that every capture reads the records of the code under test from
// one ring.

#include <optional>
#include <string>

#include "common/logging/log.hpp"
#include "common/logging/log_sinks.hpp"
#include "common/time/time_provider.hpp"

namespace zx4::test {

namespace detail {
inline LogSinks& programLogSinks() {
  static CorrectedClock clock;
  static LogSinks sinks(clock);
  return sinks;
}
}  // namespace detail

// Hands the program's sinks to the loggers: records at `level` and above
// reach the ring (and the debug file at `logFile`, when given).
inline LogSinks& configureTestLogging(LogLevel level = LogLevel::debug,
                                      std::optional<std::string> logFile = std::nullopt) {
  LogSinks& sinks = detail::programLogSinks();
  configureLogging(sinks, level, std::move(logFile));
  return sinks;
}

// The ring the program's sinks fill while they are configured.
inline LogBuffer& logRing() { return detail::programLogSinks().ring(); }

}  // namespace zx4::test
