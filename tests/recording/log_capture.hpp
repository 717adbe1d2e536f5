#pragma once
// Reads back what the code under test logged, through the process's log ring.

#include <optional>
#include <string>

#include "common/logging/log.hpp"
#include "common/logging/log_buffer.hpp"
#include "support/test_log_sinks.hpp"

namespace zx4::test {

class LogCapture {
 public:
  LogCapture() {
    test::configureTestLogging(LogLevel::debug, std::nullopt);
    since_ = test::logRing().lastId();
  }

  // The newest entry with this message logged since the capture began.
  std::optional<LogEntry> find(const std::string& message) const {
    std::optional<LogEntry> found;
    for (auto& entry : test::logRing().getLogsSince(since_, LogBuffer::kCapacity)) {
      if (entry.message == message) found = entry;
    }
    return found;
  }

  int count(const std::string& message) const {
    int total = 0;
    for (const auto& entry : test::logRing().getLogsSince(since_, LogBuffer::kCapacity)) {
      total += entry.message == message ? 1 : 0;
    }
    return total;
  }

  static std::string value(const LogEntry& entry, const std::string& key) {
    for (const auto& [k, v] : entry.metadata) {
      if (k == key) return v;
    }
    return "<missing " + key + ">";
  }

 private:
  std::uint64_t since_ = 0;
};

}  // namespace zx4::test
