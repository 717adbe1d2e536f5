#pragma once
// The text of one record on standard error and in the debug file. Control
// characters in every field are escaped, so no input can forge a line.

#include <string>
#include <string_view>

#include "common/logging/log.hpp"
#include "common/time/time_provider.hpp"

namespace zx4 {

// Appends `text` with bytes below 0x20 and DEL escaped (\n, \r, \t, \xNN).
void appendLogSafe(std::string& out, std::string_view text);

// "[<UTC time with ms>] [<level>] [<source>] <message> <k=v k=v>\n"; the
// metadata keeps the record's own order.
std::string debugFileLine(SystemTime time, LogLevel level, std::string_view source,
                          std::string_view message, const LogMetadata& metadata);

// "<local time> <level> <label> :<sorted k=v> [<source>] <message>\n"
std::string standardErrorLine(SystemTime time, LogLevel level, std::string_view label,
                              std::string_view source, std::string_view message,
                              const LogMetadata& metadata);

}  // namespace zx4
