/*
 * Reads and writes whole files as raw bytes, lists the copies set aside beside a file, and picks
 * records out of the log ring the test process shares. A LogCapture holds no records: it keeps the
 * ring's last id from its construction, and each query asks the ring again for what came after, so
 * records other threads made since then count too.
 */
#include "settings/store_test_support.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/logging/log.hpp"
#include "support/test_log_sinks.hpp"

namespace zx4::test {

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::filesystem::path> corruptCopies(const std::filesystem::path& file) {
  std::vector<std::filesystem::path> copies;
  const std::string prefix = file.filename().string() + ".corrupt-";
  // Iterating a folder that does not exist would throw; here it means no copies.
  if (!std::filesystem::exists(file.parent_path())) return copies;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    if (entry.path().filename().string().starts_with(prefix)) copies.push_back(entry.path());
  }
  return copies;
}

LogCapture::LogCapture() {
  // Logging is set up once per process, by the first capture, and before the start id is read.
  static const bool configured = [] {
    test::configureTestLogging(LogLevel::debug, std::nullopt);
    return true;
  }();
  (void)configured;
  start_ = test::logRing().lastId();
}

std::vector<LogEntry> LogCapture::entries() const { return test::logRing().getLogsSince(start_, 1000); }

std::vector<LogEntry> LogCapture::find(std::string_view level, std::string_view prefix) const {
  std::vector<LogEntry> found;
  // entries() returns a fresh list, so moving records out of it leaves the ring alone.
  for (auto& entry : entries()) {
    if (entry.level == level && entry.message.starts_with(prefix)) found.push_back(std::move(entry));
  }
  return found;
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> texts;
  for (const auto& entry : entries()) texts.push_back(entry.message);
  return texts;
}

std::optional<std::string> metadataValue(const LogEntry& entry, std::string_view key) {
  for (const auto& [name, value] : entry.metadata) {
    if (name == key) return value;
  }
  return std::nullopt;
}

}  // namespace zx4::test
