#pragma once
// Reads back what was logged since the capture began, from the log ring.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/logging/log.hpp"
#include "common/logging/log_buffer.hpp"
#include "support/test_log_sinks.hpp"

namespace zx4::test {

class LogCapture {
 public:
  LogCapture() {
    static const bool configured = [] {
      test::configureTestLogging(LogLevel::debug, std::nullopt);
      return true;
    }();
    (void)configured;
    since_ = test::logRing().lastId();
  }

  std::vector<LogEntry> entries() const { return test::logRing().getLogsSince(since_, 1000); }

  int count(const std::string& message) const {
    const auto all = entries();
    return static_cast<int>(std::count_if(all.begin(), all.end(),
                                          [&](const LogEntry& e) { return e.message == message; }));
  }

  // The first entry with that message.
  std::optional<LogEntry> find(const std::string& message) const {
    for (auto& entry : entries()) {
      if (entry.message == message) return entry;
    }
    return std::nullopt;
  }

  // The value of `key` in the first entry with that message ("" when absent).
  std::string value(const std::string& message, const std::string& key) const {
    const auto entry = find(message);
    if (!entry) return "";
    for (const auto& [k, v] : entry->metadata) {
      if (k == key) return v;
    }
    return "";
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& entry : entries()) out.push_back(entry.message);
    return out;
  }

 private:
  std::uint64_t since_ = 0;
};

}  // namespace zx4::test
