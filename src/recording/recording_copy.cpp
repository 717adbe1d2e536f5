#include "recording/recording_copy.hpp"

#include <algorithm>
#include <utility>

namespace zx4 {

// A failed copy tries a new file after 1 s, then twice as long each time up
// to 30 s.
constexpr std::chrono::seconds kFirstRetryDelay{1};
constexpr std::chrono::seconds kLongestRetryDelay{30};

RecordingCopy::RecordingCopy(CopyRole role, std::uint16_t trackId, std::optional<AudioFileFormat> format,
                             std::filesystem::path folder, std::uint64_t splitBytes)
    : role_(role), trackId_(trackId), format_(format), folder_(std::move(folder)), splitBytes_(splitBytes) {}

// Log readers tell the copies apart by this key's value.
LogField RecordingCopy::roleField() const { return {"isPrimary", role_ == CopyRole::primary}; }

std::shared_ptr<AudioWriter> RecordingCopy::writer() const {
  std::lock_guard guard(lock_);
  return writer_;
}

WriterStatus RecordingCopy::status() const {
  std::lock_guard guard(lock_);
  return status_;
}

void RecordingCopy::setStatus(WriterStatus status) {
  std::lock_guard guard(lock_);
  status_ = std::move(status);
}

std::shared_ptr<AudioWriter> RecordingCopy::replace(std::shared_ptr<AudioWriter> writer, WriterStatus status) {
  std::lock_guard guard(lock_);
  status_ = std::move(status);
  return std::exchange(writer_, std::move(writer));
}

std::shared_ptr<AudioWriter> RecordingCopy::take() { return replace(nullptr, WriterStatus::idle()); }

void RecordingCopy::resetCounters() {
  overrunCount_.store(0, std::memory_order_relaxed);
  lastSyncSamples_.store(0, std::memory_order_relaxed);
}

void RecordingCopy::beginFailure(std::shared_ptr<AudioWriter> writer) {
  if (failure_.active) return;
  failure_ = Failure{true, std::move(writer), 0, kFirstRetryDelay, std::chrono::steady_clock::now() + kFirstRetryDelay};
}

void RecordingCopy::scheduleRetry() {
  failure_.backoff = std::min<std::chrono::steady_clock::duration>(failure_.backoff * 2, kLongestRetryDelay);
  failure_.retryAt = std::chrono::steady_clock::now() + failure_.backoff;
}

void RecordingCopy::endFailure(const char* outcome) {
  if (!failure_.active) return;
  Log::audio().warning(std::string(name()) + " write failure ended",
                       {{"trackId", trackId_}, {"outcome", outcome}, {"lostSamples", failure_.lostSamples}});
  failure_ = {};
}

}  // namespace zx4
