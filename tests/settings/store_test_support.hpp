#pragma once
// Helpers of the settings suites: running a store's coroutine to completion,
// file text, the log records a test caused (and, through
// support/temporary_folder.hpp, a temporary HOME).

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/logging/log_buffer.hpp"
#include "support/temporary_folder.hpp"

namespace zx4::test {

template <typename T>
T runSync(boost::asio::awaitable<T> task) {
  boost::asio::io_context context;
  auto result = boost::asio::co_spawn(context, std::move(task), boost::asio::use_future);
  context.run();
  return result.get();
}

std::string readText(const std::filesystem::path& path);
void writeText(const std::filesystem::path& path, std::string_view text);
// The files "<name>.corrupt-*" beside `file`.
std::vector<std::filesystem::path> corruptCopies(const std::filesystem::path& file);

// The log records made while it lives.
class LogCapture {
 public:
  LogCapture();
  std::vector<LogEntry> entries() const;
  // Records at `level` whose message starts with `prefix`.
  std::vector<LogEntry> find(std::string_view level, std::string_view prefix) const;
  std::vector<std::string> messages() const;

 private:
  std::uint64_t start_;
};

// The metadata value of `key`, or none.
std::optional<std::string> metadataValue(const LogEntry& entry, std::string_view key);

}  // namespace zx4::test

namespace zx4::test {
using LogMetadataPairs = LogEntryMetadata;
}  // namespace zx4::test
