#pragma once
// The JSON form of log records, shared by the log routes and by the log
// batches of the "/ws/levels" channel.

#include <string>
#include <vector>

#include "common/logging/log_buffer.hpp"

namespace zx4::JSONSerializer {

// {"id":N,"ts":"...Z","level":"...","module":"...","msg":"...","meta":{...}}
std::string serializeLogEntry(const LogEntry& entry);
// "[" the records joined by "," "]".
std::string serializeLogs(const std::vector<LogEntry>& entries);
// {"type":"logs","entries":[...]}
std::string serializeLogBatch(const std::vector<LogEntry>& entries);

}  // namespace zx4::JSONSerializer
