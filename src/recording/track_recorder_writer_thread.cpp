// The writer thread of a track recorder: it moves whole blocks from the
// track's ring (filled by the audio thread, which never waits) into the
// primary and secondary files, rotates a file before the block that would
// take it past its split size or the WAV limit (track_recorder_rotation.cpp),
// forces it to disk at a fixed interval of samples and recovers from
// overruns. The two copies fail
// independently. Everything here runs on the writer thread, except the
// drain, which runs on stop's thread once the writer thread has ended.

#include <algorithm>
#include <cstdio>

#include "common/logging/log.hpp"
#include "recording/recorder_disk_thread.hpp"
#include "recording/recording_log_texts.hpp"
#include "recording/track_recorder.hpp"
#include "recording/wav_header.hpp"
#include "recording/writer_error.hpp"

namespace zx4 {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kFirstIdleWait = 25ms;
constexpr auto kLongestIdleWait = 100ms;

// The track's sentence for a write that failed.
std::string cannotWrite(const AudioWriter* writer, const std::exception& error) {
  return cannotWriteTo(writer ? writer->filePath() : std::nullopt, error.what());
}

// The samples of a block that did not reach the file: a write that a full
// disk cut short still put its first frames there.
std::size_t unwrittenPart(const AudioWriter& writer, std::uint64_t samplesBefore, std::size_t blockSize) {
  const std::uint64_t written = writer.samplesWritten() - samplesBefore;
  return written >= blockSize ? 0 : blockSize - static_cast<std::size_t>(written);
}

}  // namespace

// The loop's disk thread takes the waits on the disk off this thread; it
// has run every flush asked for, and their failures are reported, before
// the loop returns to let a stop drain and close the files.
void TrackRecorder::writerThreadLoop(RecorderDiskThread& disk) {
  Log::audio().debug("Writer thread started", {{"trackId", trackId_}});
  disk_ = &disk;
  struct Detach {
    TrackRecorder& recorder;
    RecorderDiskThread& disk;
    ~Detach() {
      disk.finish();  // also when the loop fails
      recorder.disk_ = nullptr;
    }
  } detach{*this, disk};
  Clock::duration interval = kFirstIdleWait;
  while (!stopRequested_.load(std::memory_order_relaxed)) {
    settleFlushes();
    const bool primaryProgress = serveCopy(primary_);
    const bool secondaryProgress = serveCopy(secondary_);
    if (primaryProgress || secondaryProgress) {
      interval = kFirstIdleWait;
      continue;
    }
    waitIdle(interval);
    interval = std::min<Clock::duration>(interval * 2, kLongestIdleWait);
  }
  disk.finish();
  settleFlushes();
}

// One copy's share of a pass: an overrun handled, whole blocks, or the
// take's last samples.
bool TrackRecorder::serveCopy(RecordingCopy& copy) {
  const auto writer = copy.writer();
  if (!render::ringbuffer_is_consumer_active(ring(), copy.consumer())) return false;
  // Read with no file and no failure: a copy switched on whose file could
  // not be opened (publishFailedSecondary), tried again as a failed write.
  if (!writer && !copy.failure().active) copy.beginFailure(nullptr, retryClock_());
  // A take that reached its end (TakeEnd) reads no more: the ring may lap
  // this reader before the stop comes, and nothing it skips was the take's.
  if (reachedEnd(copy)) return false;
  if (render::ringbuffer_check_overrun(ring(), copy.consumer())) {
    handleOverrun(copy);
    return true;
  }
  const std::uint64_t available = readableBefore(copy, takeEnd_->readableBefore());
  if (available >= config_.readBlockSize) {
    const std::size_t blocks = blocksForOneWrite(writer.get(), copy, available);
    return readAndWrite(copy, writer, blocks * config_.readBlockSize);
  }
  // The take's last samples, once its end is known and they are all in the
  // ring: they do not wait for a stop that may come after the ring has
  // lapped them.
  if (available > 0 && holdsTheRestOfTheTake(copy, available)) {
    return readAndWrite(copy, writer, static_cast<std::size_t>(available));
  }
  return false;
}

// stop() sets the request before it notifies under the same lock, so the
// request is either seen here or ends the wait.
void TrackRecorder::waitIdle(Clock::duration interval) {
  std::unique_lock idle(idleLock_);
  if (stopRequested_.load(std::memory_order_relaxed)) return;
  idleCondition_.wait_for(idle, interval);
}

bool TrackRecorder::readAndWrite(RecordingCopy& copy, std::shared_ptr<AudioWriter> writer, std::size_t count) {
  // Before the read: whoever sees the block taken from the ring knows the
  // time its failure or retry counts from.
  blockReadAt_ = retryClock_();
  const render::RingReadResult result =
      render::ringbuffer_read(ring(), copy.consumer(), readBuffer_.data(), static_cast<std::uint32_t>(count));
  if (result == render::RingReadResult::overrun) {
    handleOverrun(copy);
    return false;
  }
  if (result != render::RingReadResult::ok) return false;
  const std::span<const float> block(readBuffer_.data(), count);

  RecordingCopy::Failure& failure = copy.failure();
  if (failure.active) {
    if (!writer || writer == failure.writer) {
      writeAfterFailure(copy, block);
      return true;
    }
    // A writer that is not the failed one was installed by a live enable:
    // a new copy, whose track was told of the old one's failure.
    copy.endFailure("switched live");
  }
  const auto target = rotateWriterIfNeeded(copy, writer, count);
  if (!target) {
    if (copy.rotationGaveWay()) return true;  // dropped, like a live disable's rest
    tell(copy, copy.failedSentence(copy.status().text));
    copy.beginFailure(copy.writer(), blockReadAt_);
    failure.lostSamples += count;
    return true;
  }
  writeBlock(copy, target, block);
  return true;
}

void TrackRecorder::writeBlock(RecordingCopy& copy, const std::shared_ptr<AudioWriter>& writer,
                               std::span<const float> block) {
  const std::uint64_t before = writer->samplesWritten();
  try {
    writer->write(block);
    afterWrite(copy, writer);
    return;
  } catch (const WriterError& error) {
    if (error.kind() != WriterErrorCase::fileSizeLimitExceeded) {
      failWrite(copy, error, writer, block.last(unwrittenPart(*writer, before, block.size())));
      return;
    }
  } catch (const std::exception& error) {
    failWrite(copy, error, writer, block.last(unwrittenPart(*writer, before, block.size())));
    return;
  }
  Log::audio().warning("File size limit exceeded during write, rotating", {{"trackId", trackId_}, copy.roleField()});
  const auto next = forceRotateWriter(copy);
  if (!next) {
    if (copy.rotationGaveWay()) return;
    reportWriteError(copy, WriterError::fileSizeLimitExceeded(), copy.writer(), block.size());
    return;
  }
  try {
    next->write(block);
    afterWrite(copy, next);
  } catch (const std::exception& error) {
    reportWriteError(copy, error, next, unwrittenPart(*next, 0, block.size()));
  }
}

// The write's failure is reported after that of a flush that found the
// same fault first (settleFlushesBeforeFailure).
void TrackRecorder::failWrite(RecordingCopy& copy, const std::exception& error,
                              const std::shared_ptr<AudioWriter>& writer, std::span<const float> unwritten) {
  settleFlushesBeforeFailure(writer);
  if (carryOnAfterRemoval(copy, error, writer, unwritten)) return;
  reportWriteError(copy, error, writer, unwritten.size());
}

// A file removed from its folder (the folder removed mid-take) is reported
// as a failed write, but the copy does not wait out a back-off: a new file
// is opened at once (its folder made again), and it begins with what the
// removed file received since its writer last saw it named, read back from
// the removed file, then the block in hand. Nothing after the removal is
// lost unless the new file cannot be made or written.
bool TrackRecorder::carryOnAfterRemoval(RecordingCopy& copy, const std::exception& error,
                                        const std::shared_ptr<AudioWriter>& writer, std::span<const float> pending) {
  if (copy.writer() != writer) return false;
  const auto tail = writer->removedTail();
  if (!tail) return false;
  reportWriteError(copy, error, writer, 0);
  resumeInNextFile(copy, *tail, tail->size() / bytesPerSample(config_.bitDepth), pending);
  return true;
}

// While a copy has failed its blocks are counted as lost; once its retry is
// due, the failed file is closed (header patched) and a new one tried.
void TrackRecorder::writeAfterFailure(RecordingCopy& copy, std::span<const float> block) {
  RecordingCopy::Failure& failure = copy.failure();
  if (blockReadAt_ < failure.retryAt) {
    failure.lostSamples += block.size();
    return;
  }
  resumeInNextFile(copy, {}, 0, block);
}

// `carried` (whole frames, `carriedSamples` samples) goes into the new file
// before `block`; what does not reach it is counted as lost.
void TrackRecorder::resumeInNextFile(RecordingCopy& copy, std::span<const std::uint8_t> carried,
                                     std::uint64_t carriedSamples, std::span<const float> block) {
  RecordingCopy::Failure& failure = copy.failure();
  const auto next = forceRotateWriter(copy, FailureReport::silent);
  if (!next && copy.rotationGaveWay()) {
    copy.endFailure("switched live");
    return;
  }
  if (!next) {
    failure.writer = copy.writer();
    failure.lostSamples += carriedSamples + block.size();
    copy.scheduleRetry(blockReadAt_);
    return;
  }
  try {
    next->writeEncoded(carried);
    next->write(block);
  } catch (const std::exception& error) {
    copy.setStatus(WriterStatus::error("Write failed: " + std::string(error.what())));
    failure.writer = next;
    failure.lostSamples += carriedSamples + block.size() - std::min(next->samplesWritten(), carriedSamples + block.size());
    copy.scheduleRetry(blockReadAt_);
    return;
  }
  endFailureResumed(copy);
  afterWrite(copy, next);
}

// The copy writes again: what the track showed of its failure is over, and
// it says instead that the copy resumed and how much of it the failure
// lost (beside the other copy's failure, if that goes on).
void TrackRecorder::endFailureResumed(RecordingCopy& copy) {
  const std::uint64_t lost = copy.failure().lostSamples;
  copy.endFailure("resumed");
  tell(copy, copy.resumedSentence(secondsOfAudio(lost)));
}

// Logged once per failure; the blocks lost until the copy writes again are
// counted and reported when it resumes or the recording stops. A writer that
// a live disable already took out of its slot is no failure of the copy.
void TrackRecorder::reportWriteError(RecordingCopy& copy, const std::exception& error,
                                     const std::shared_ptr<AudioWriter>& writer, std::size_t lostSamples) {
  if (writer && copy.writer() != writer) return;
  RecordingCopy::Failure& failure = copy.failure();
  if (!failure.active) {
    copy.setStatus(WriterStatus::error("Write failed: " + std::string(error.what())));
    Log::audio().error(std::string(copy.name()) + " write failed", {{"trackId", trackId_}, {"error", error.what()}});
    tell(copy, copy.failedSentence(cannotWrite(writer.get(), error)));
    copy.beginFailure(writer, blockReadAt_);
  }
  failure.lostSamples += lostSamples;
}

void TrackRecorder::reportTakeFault(const std::string& sentence) const {
  if (faultHandler_) faultHandler_(trackId_, sentence);
}

void TrackRecorder::tell(RecordingCopy& copy, std::string sentence) {
  copy.setToldSentence(std::move(sentence));
  if (const auto told = takeSentence()) reportTakeFault(*told);
}

std::optional<std::string> TrackRecorder::takeSentence() const {
  return joinedSentences(primary_.toldSentence(), secondary_.toldSentence());
}

// Three decimals.
std::string TrackRecorder::secondsOfAudio(std::uint64_t samples) const {
  const double seconds = static_cast<double>(samples) / std::max(config_.sampleRate, 1.0);
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

void TrackRecorder::reportLostSamples(std::uint64_t samples) const {
  reportTakeFault("Samples were lost before the writer caught up: " + secondsOfAudio(samples) + " s of the take");
  Log::audio().warning("Samples lost before the writer caught up", {{"trackId", trackId_}, {"samples", samples}});
}

bool TrackRecorder::reachedEnd(const RecordingCopy& copy) const {
  const std::uint64_t end = takeEnd_->position();
  return end != TakeEnd::kNone && ring()->readPos[copy.consumer()].value.load(std::memory_order_relaxed) >= end;
}

bool TrackRecorder::holdsTheRestOfTheTake(const RecordingCopy& copy, std::uint64_t available) const {
  const std::uint64_t end = takeEnd_->position();
  return end != TakeEnd::kNone &&
         ring()->readPos[copy.consumer()].value.load(std::memory_order_relaxed) + available == end;
}

std::uint64_t TrackRecorder::readableBefore(const RecordingCopy& copy, std::uint64_t limit) const {
  const std::uint64_t available = render::ringbuffer_read_available(ring(), copy.consumer());
  if (limit == TakeEnd::kNone) return available;
  const std::uint64_t read = ring()->readPos[copy.consumer()].value.load(std::memory_order_relaxed);
  return limit > read ? std::min(available, limit - read) : 0;
}

void TrackRecorder::drainConsumer(RecordingCopy& copy) {
  std::uint64_t remaining = readableBefore(copy, takeEnd_->position());
  if (remaining == 0) return;
  Log::audio().debug("Draining ring buffer tail", {{"trackId", trackId_}, copy.roleField(), {"samples", remaining}});
  while (remaining > 0) {
    const auto writer = copy.writer();
    if (!writer && !copy.failure().active) return;
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(config_.readBlockSize, remaining));
    if (!readAndWrite(copy, writer, chunk)) return;
    remaining -= chunk;
  }
}

// The primary copy is resynchronised at every overrun; the secondary copy is
// given up at the configured count, so that it never costs the primary.
void TrackRecorder::handleOverrun(RecordingCopy& copy) {
  // A failed copy keeps its error status through an overrun.
  const WriterStatus settled = copy.failure().active ? copy.status() : WriterStatus::recording();
  const std::int64_t count = copy.countOverrun();
  copy.setStatus(WriterStatus::overrun());
  Log::audio().warning(std::string(copy.name()) + " overrun detected", {{"trackId", trackId_}, {"count", count}});
  // The resync below skips the whole backlog; the track says so once a take.
  if (count == 1) reportLostSamples(render::ringbuffer_read_available(ring(), copy.consumer()));
  if (copy.role() == CopyRole::primary || count < config_.maxOverrunsBeforeDisable) {
    render::ringbuffer_resync_consumer(ring(), copy.consumer());
    copy.setStatus(settled);
    return;
  }
  render::ringbuffer_set_consumer_active(ring(), copy.consumer(), false);
  Log::audio().error("Secondary writer disabled due to overruns",
                     {{"trackId", trackId_}, {"overrunCount", count}});
  const auto writer = copy.replace(nullptr, WriterStatus::disabled());
  if (!writer) return;
  const auto path = writer->filePath();
  try {
    writer->close();
  } catch (const std::exception& error) {
    Log::audio().error("Secondary writer close failed", {{"error", error.what()}});
  }
  removeIfEmpty(*writer, path, trackId_);
}

// The loop ended on an error it has no handling for. Its files stay open
// with all that was written; stop() closes them (sizes patched, synced) and
// switches the ring's readers off. Until then the copies say why, and a
// start is refused rather than answered with a take that records nothing.
void TrackRecorder::reportThreadFailure(const std::string& reason) {
  Log::audio().error("Writer thread failed", {{"trackId", trackId_}, {"error", reason}});
  const WriterStatus failed = WriterStatus::error("Writer thread failed: " + reason);
  primary_.setStatus(failed);
  if (secondary_.writer()) secondary_.setStatus(failed);
  reportTakeFault("Writer thread failed: " + reason);
  std::lock_guard guard(lock_);
  threadFailed_ = true;
}

}  // namespace zx4
