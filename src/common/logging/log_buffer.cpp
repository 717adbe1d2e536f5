/*
 * Keeps the latest log entries in a vector used as a ring and hands out copies, newest or oldest
 * first. An append numbers its entry from the running count and stores it at the write index, from
 * which both readers count back. One mutex guards entries, index and count, so ids rise in storage
 * order.
 */
#include "common/logging/log_buffer.hpp"

#include <algorithm>
#include <cctype>

namespace zx4 {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

LogBuffer::LogBuffer(std::size_t capacity, const TimeProvider& timeProvider)
    : capacity_(capacity), timeProvider_(timeProvider) {
  buffer_.reserve(capacity_);
}

void LogBuffer::append(std::string level, std::string module, std::string message,
                       LogEntryMetadata metadata) {
  append(timeProvider_.correctedNowSync(), std::move(level), std::move(module), std::move(message),
         std::move(metadata));
}

void LogBuffer::append(SystemTime now, std::string level, std::string module, std::string message,
                       LogEntryMetadata metadata) {
  std::lock_guard lock(mutex_);
  ++totalCount_;
  LogEntry entry{now, std::move(level), std::move(module), std::move(message), std::move(metadata),
                 totalCount_};
  // While the ring fills, the write index equals the size, so push_back lands on the slot it
  // names; once full, that slot holds the oldest entry, which is overwritten.
  if (buffer_.size() < capacity_) {
    buffer_.push_back(std::move(entry));
  } else {
    buffer_[writeIndex_] = std::move(entry);
  }
  writeIndex_ = (writeIndex_ + 1) % capacity_;
}

// Needs the mutex held and an offset below the stored count. Adding the capacity first keeps the
// unsigned sum from wrapping: with capacity 1000 and write index 3, offset 5 gives slot 997.
const LogEntry& LogBuffer::atAge(std::size_t newestOffset) const {
  return buffer_[(writeIndex_ + capacity_ - 1 - newestOffset) % capacity_];
}

std::vector<LogEntry> LogBuffer::getRecent(std::size_t limit, std::optional<std::string_view> level,
                                           std::optional<std::string_view> module) const {
  std::lock_guard lock(mutex_);
  std::vector<LogEntry> result;
  const std::size_t wanted = std::min(buffer_.size(), limit);
  // Entries that a filter skips do not count towards the limit.
  for (std::size_t i = 0; i < buffer_.size() && result.size() < wanted; ++i) {
    const LogEntry& entry = atAge(i);
    if (level && !equalsIgnoringCase(entry.level, *level)) continue;
    if (module && entry.module.find(*module) == std::string::npos) continue;
    result.push_back(entry);
  }
  return result;
}

std::vector<LogEntry> LogBuffer::getLogsSince(std::uint64_t id, std::size_t limit) const {
  std::lock_guard lock(mutex_);
  std::vector<LogEntry> result;
  // When more entries match than the limit allows, the oldest are returned, so a reader can
  // continue from the last id it received.
  for (std::size_t age = buffer_.size(); age > 0 && result.size() < limit; --age) {
    const LogEntry& entry = atAge(age - 1);
    if (entry.id > id) result.push_back(entry);
  }
  return result;
}

std::uint64_t LogBuffer::lastId() const {
  std::lock_guard lock(mutex_);
  return totalCount_;
}

std::size_t LogBuffer::logCount() const {
  std::lock_guard lock(mutex_);
  return buffer_.size();
}

}  // namespace zx4
