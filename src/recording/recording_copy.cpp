/*
 * Hands a copy's writer from one user to the next and keeps the take's sample count right while
 * its files change. The calls that change the slot swap writer and status under one lock and
 * return the old writer, so the caller can deal with it after the lock is released. Between files
 * the old writer's count moves into a running total, which the end of the take clears. The failure
 * record has no lock and relies on its callers' turns: it is opened once, its retry time may be
 * moved, and closing it logs the loss.
 */
#include "recording/recording_copy.hpp"

#include <utility>

#include "recording/recording_log_texts.hpp"

namespace zx4 {

RecordingCopy::RecordingCopy(CopyRole role, std::uint16_t trackId, std::optional<AudioFileFormat> format,
                             std::filesystem::path folder, std::uint64_t splitBytes)
    : role_(role), trackId_(trackId), format_(format), folder_(std::move(folder)), splitBytes_(splitBytes) {}

// Log readers tell the copies apart by this key's value.
LogField RecordingCopy::roleField() const { return {"isPrimary", role_ == CopyRole::primary}; }

std::string RecordingCopy::failedSentence(const std::string& reason) const {
  return role_ == CopyRole::primary ? reason : copyNotRecorded(reason);
}

std::string RecordingCopy::resumedSentence(const std::string& lostSeconds) const {
  if (role_ == CopyRole::primary) {
    return "Recording resumed after a write failure: " + lostSeconds + " s of the take were lost";
  }
  return "The secondary copy resumed after a write failure: " + lostSeconds + " s of the copy were lost";
}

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
  // The old writer leaves by the return value, so if this was its last reference it is destroyed
  // in the caller and not under the slot's lock.
  return std::exchange(writer_, std::move(writer));
}

std::shared_ptr<AudioWriter> RecordingCopy::take() {
  std::lock_guard guard(lock_);
  status_ = WriterStatus::idle();
  earlierFilesSamples_ = 0;
  return std::exchange(writer_, nullptr);
}

std::shared_ptr<AudioWriter> RecordingCopy::retire() {
  std::lock_guard guard(lock_);
  status_ = WriterStatus::idle();
  // Added under the same lock that empties the slot, so a reader neither misses nor doubles the
  // file: with 1000 earlier samples and 500 in the writer, takeSamples gives 1500 before and
  // after. Anything written to the old writer later is not counted.
  if (writer_) earlierFilesSamples_ += writer_->samplesWritten();
  return std::exchange(writer_, nullptr);
}

std::uint64_t RecordingCopy::takeSamples() const {
  std::lock_guard guard(lock_);
  return earlierFilesSamples_ + (writer_ ? writer_->samplesWritten() : 0);
}

void RecordingCopy::resetCounters() {
  {
    std::lock_guard guard(lock_);
    earlierFilesSamples_ = 0;
  }
  // Relaxed order is enough because each counter stands alone and announces no other data.
  overrunCount_.store(0, std::memory_order_relaxed);
  lastSyncSamples_.store(0, std::memory_order_relaxed);
}

std::optional<std::string> RecordingCopy::toldSentence() const {
  std::lock_guard guard(lock_);
  return toldSentence_;
}

void RecordingCopy::setToldSentence(std::optional<std::string> sentence) {
  std::lock_guard guard(lock_);
  toldSentence_ = std::move(sentence);
}

void RecordingCopy::beginFailure(std::shared_ptr<AudioWriter> writer, TimePoint now) {
  // A repeated failure keeps the first one's writer, loss count and retry time. Starting over here
  // would lose the samples counted so far and push the retry further away each time.
  if (failure_.active) return;
  failure_ = Failure{true, std::move(writer), 0, now + kRetryInterval};
}

void RecordingCopy::scheduleRetry(TimePoint now) { failure_.retryAt = now + kRetryInterval; }

void RecordingCopy::endFailure(const char* outcome) {
  if (!failure_.active) return;
  Log::audio().warning(std::string(name()) + " write failure ended",
                       {{"trackId", trackId_}, {"outcome", outcome}, {"lostSamples", failure_.lostSamples}});
  // Cleared only after the log line has read the loss; this also drops the reference to the failed
  // writer.
  failure_ = {};
}

}  // namespace zx4
