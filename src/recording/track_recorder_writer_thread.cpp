// The writer thread of a track recorder: it moves whole blocks from the
// track's ring (filled by the audio thread, which never waits) into the
// primary and secondary files, rotates a file before the block that would
// take it past its split size or the WAV limit, forces it to disk at a fixed
// interval of samples and recovers from overruns. The two copies fail
// independently. Everything here runs on the writer thread, except the
// drain, which runs on stop's thread once the writer thread has ended.

#include <algorithm>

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
constexpr auto kFirstRetryDelay = 1s;
constexpr auto kLongestRetryDelay = 30s;

const char* copyName(bool isPrimary) { return isPrimary ? "Primary" : "Secondary"; }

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
    const auto snapshot = writers_.snapshot();
    const bool primaryProgress = serveCopy(0, snapshot.primary, true);
    const bool secondaryProgress = serveCopy(1, snapshot.secondary, false);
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

// One copy's share of a pass: an overrun handled, or whole blocks.
bool TrackRecorder::serveCopy(std::uint32_t consumer, const std::shared_ptr<AudioWriter>& writer,
                              bool isPrimary) {
  if (!render::ringbuffer_is_consumer_active(ring(), consumer)) return false;
  if (!writer && !failureOf(isPrimary).active) return false;
  if (render::ringbuffer_check_overrun(ring(), consumer)) {
    handleOverrun(consumer, isPrimary);
    return true;
  }
  const std::uint64_t available = render::ringbuffer_read_available(ring(), consumer);
  if (available < config_.readBlockSize) return false;
  const std::size_t blocks = blocksForOneWrite(writer.get(), isPrimary, available);
  return readAndWrite(consumer, writer, isPrimary, blocks * config_.readBlockSize);
}

// stop() sets the request before it notifies under the same lock, so the
// request is either seen here or ends the wait.
void TrackRecorder::waitIdle(Clock::duration interval) {
  std::unique_lock idle(idleLock_);
  if (stopRequested_.load(std::memory_order_relaxed)) return;
  idleCondition_.wait_for(idle, interval);
}

bool TrackRecorder::readAndWrite(std::uint32_t consumer, std::shared_ptr<AudioWriter> writer,
                                 bool isPrimary, std::size_t count) {
  const render::RingReadResult result =
      render::ringbuffer_read(ring(), consumer, readBuffer_.data(), static_cast<std::uint32_t>(count));
  if (result == render::RingReadResult::overrun) {
    handleOverrun(consumer, isPrimary);
    return false;
  }
  if (result != render::RingReadResult::ok) return false;
  const std::span<const float> block(readBuffer_.data(), count);

  CopyFailure& failure = failureOf(isPrimary);
  if (failure.active) {
    // A writer that is not the failed one was installed by a live enable.
    if (!writer || writer == failure.writer) {
      writeAfterFailure(block, isPrimary);
      return true;
    }
    endFailure(isPrimary, "resumed");
  }
  const auto target = rotateWriterIfNeeded(writer, isPrimary, count);
  if (!target) {
    if (rotationGaveWay(isPrimary)) return true;  // dropped, like a live disable's rest
    beginFailure(isPrimary, writers_.writer(slotOf(isPrimary)));
    failure.lostSamples += count;
    return true;
  }
  writeBlock(target, block, isPrimary);
  return true;
}

void TrackRecorder::writeBlock(const std::shared_ptr<AudioWriter>& writer,
                               std::span<const float> block, bool isPrimary) {
  const std::uint64_t before = writer->samplesWritten();
  try {
    writer->write(block);
    afterWrite(writer, isPrimary);
    return;
  } catch (const WriterError& error) {
    if (error.kind() != WriterErrorCase::fileSizeLimitExceeded) {
      settleFlushesBeforeFailure();
      reportWriteError(error, writer, isPrimary, unwrittenPart(*writer, before, block.size()));
      return;
    }
  } catch (const std::exception& error) {
    settleFlushesBeforeFailure();
    reportWriteError(error, writer, isPrimary, unwrittenPart(*writer, before, block.size()));
    return;
  }
  Log::audio().warning("File size limit exceeded during write, rotating",
                       {{"trackId", trackId_}, {"isPrimary", isPrimary}});
  const auto next = forceRotateWriter(isPrimary);
  if (!next) {
    if (rotationGaveWay(isPrimary)) return;
    reportWriteError(WriterError::fileSizeLimitExceeded(), writers_.writer(slotOf(isPrimary)),
                     isPrimary, block.size());
    return;
  }
  try {
    next->write(block);
    afterWrite(next, isPrimary);
  } catch (const std::exception& error) {
    reportWriteError(error, next, isPrimary, unwrittenPart(*next, 0, block.size()));
  }
}

// While a copy has failed its blocks are counted as lost; once the back-off
// has passed, the failed file is closed (header patched) and a new one tried.
void TrackRecorder::writeAfterFailure(std::span<const float> block, bool isPrimary) {
  CopyFailure& failure = failureOf(isPrimary);
  if (Clock::now() < failure.retryAt) {
    failure.lostSamples += block.size();
    return;
  }
  const auto next = forceRotateWriter(isPrimary, FailureReport::silent);
  if (!next && rotationGaveWay(isPrimary)) {
    endFailure(isPrimary, "switched live");
    return;
  }
  if (!next) {
    failure.writer = writers_.writer(slotOf(isPrimary));
    failure.lostSamples += block.size();
    scheduleRetry(failure);
    return;
  }
  try {
    next->write(block);
  } catch (const std::exception& error) {
    writers_.setStatus(slotOf(isPrimary), WriterStatus::error("Write failed: " + std::string(error.what())));
    failure.writer = next;
    failure.lostSamples += unwrittenPart(*next, 0, block.size());
    scheduleRetry(failure);
    return;
  }
  endFailure(isPrimary, "resumed");
  afterWrite(next, isPrimary);
}

std::shared_ptr<AudioWriter> TrackRecorder::rotateWriterIfNeeded(
    const std::shared_ptr<AudioWriter>& writer, bool isPrimary, std::size_t blockSize) {
  const std::uint64_t split = isPrimary ? primarySplitBytes() : secondarySplitBytes();
  const std::uint64_t frameBytes =
      static_cast<std::uint64_t>(config_.channelCount) * bytesPerSample(config_.bitDepth);
  const std::uint64_t projected =
      wav::kHeaderBytes + writer->samplesWritten() * frameBytes + blockSize * frameBytes;
  if (split >= projected) return writer;
  return forceRotateWriter(isPrimary);
}

std::shared_ptr<AudioWriter> TrackRecorder::forceRotateWriter(bool isPrimary, FailureReport report) {
  rotationGaveWay_[isPrimary ? 0 : 1] = false;
  const auto path = generateRotationPath(isPrimary);
  if (!path) return nullptr;
  const AudioFileFormat format =
      isPrimary ? config_.primaryFormat : config_.secondaryFormat.value_or(config_.primaryFormat);
  const WriterPair::Slot slot = slotOf(isPrimary);

  if (const auto old = writers_.replace(slot, nullptr, WriterStatus::idle())) {
    const auto oldPath = old->filePath();
    try {
      old->close();
    } catch (const std::exception& error) {
      Log::audio().error("Failed to close writer for rotation",
                         {{"trackId", trackId_}, {"isPrimary", isPrimary}, {"error", error.what()}});
    }
    removeIfEmpty(*old, oldPath, trackId_);
  }

  auto next = createWriter(format);
  try {
    openOrRemove(*next, *path);
  } catch (const std::exception& error) {
    if (report == FailureReport::log) {
      Log::audio().error("Failed to open rotation file",
                         {{"trackId", trackId_}, {"path", path->filename().string()}, {"error", error.what()}});
    }
    failRotation(slot, isPrimary, "Rotation failed: " + std::string(error.what()));
    return nullptr;
  }
  return installRotated(std::move(next), isPrimary, *path);
}

// A live toggle may have switched the secondary copy while its new file was
// opening: off, or off and on again with a live file of its own. The last
// toggle wins: the rotated file is dropped, and so is the block in hand,
// which a live copy never holds (it begins after its publication). The slot
// never holds a writer its consumer does not feed.
std::shared_ptr<AudioWriter> TrackRecorder::installRotated(std::shared_ptr<AudioWriter> next,
                                                           bool isPrimary, const std::filesystem::path& path) {
  const WriterPair::Slot slot = slotOf(isPrimary);
  bool superseded = false;
  {
    std::lock_guard guard(lock_);
    superseded = !isPrimary && (!secondaryWanted_ || writers_.writer(slot));
    if (!superseded) writers_.replace(slot, next, WriterStatus::recording());
  }
  rotationGaveWay_[isPrimary ? 0 : 1] = superseded;
  if (superseded) {
    Log::audio().debug("Rotated secondary file dropped (switched live meanwhile)", {{"trackId", trackId_}});
    discard(*next);
    return nullptr;
  }
  (isPrimary ? lastFsyncSamplesPrimary_ : lastFsyncSamplesSecondary_).store(0, std::memory_order_relaxed);
  noteCollision(path, *next);
  Log::audio().info("File rotated",
                    {{"trackId", trackId_}, {"isPrimary", isPrimary}, {"newFile", fileName(next->filePath())}});
  return next;
}

// Decided under the recorder lock, as the live toggles are: a copy switched
// off meanwhile, or given a live writer, keeps the status its toggle gave it.
void TrackRecorder::failRotation(WriterPair::Slot slot, bool isPrimary, const std::string& status) {
  std::lock_guard guard(lock_);
  if (!isPrimary && (!secondaryWanted_ || writers_.writer(slot))) return;
  writers_.setStatus(slot, WriterStatus::error(status));
}

// Logged once per failure; the blocks lost until the copy writes again are
// counted and reported when it resumes or the recording stops. A writer that
// a live disable already took out of its slot is no failure of the copy.
void TrackRecorder::reportWriteError(const std::exception& error,
                                     const std::shared_ptr<AudioWriter>& writer, bool isPrimary,
                                     std::size_t lostSamples) {
  const WriterPair::Slot slot = slotOf(isPrimary);
  if (writer && writers_.writer(slot) != writer) return;
  CopyFailure& failure = failureOf(isPrimary);
  if (!failure.active) {
    writers_.setStatus(slot, WriterStatus::error("Write failed: " + std::string(error.what())));
    Log::audio().error(std::string(copyName(isPrimary)) + " write failed",
                       {{"trackId", trackId_}, {"error", error.what()}});
    beginFailure(isPrimary, writer);
  }
  failure.lostSamples += lostSamples;
}

void TrackRecorder::beginFailure(bool isPrimary, std::shared_ptr<AudioWriter> writer) {
  CopyFailure& failure = failureOf(isPrimary);
  if (failure.active) return;
  failure = CopyFailure{true, std::move(writer), 0, kFirstRetryDelay, Clock::now() + kFirstRetryDelay};
}

void TrackRecorder::scheduleRetry(CopyFailure& failure) {
  failure.backoff = std::min<Clock::duration>(failure.backoff * 2, kLongestRetryDelay);
  failure.retryAt = Clock::now() + failure.backoff;
}

void TrackRecorder::endFailure(bool isPrimary, const char* outcome) {
  CopyFailure& failure = failureOf(isPrimary);
  if (!failure.active) return;
  Log::audio().warning(std::string(copyName(isPrimary)) + " write failure ended",
                       {{"trackId", trackId_}, {"outcome", outcome}, {"lostSamples", failure.lostSamples}});
  failure = {};
}

void TrackRecorder::drainConsumer(std::uint32_t consumer, bool isPrimary) {
  std::uint64_t remaining = render::ringbuffer_read_available(ring(), consumer);
  if (remaining == 0) return;
  Log::audio().debug("Draining ring buffer tail",
                     {{"trackId", trackId_}, {"isPrimary", isPrimary}, {"samples", remaining}});
  while (remaining > 0) {
    const auto writer = writers_.writer(slotOf(isPrimary));
    if (!writer && !failureOf(isPrimary).active) return;
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(config_.readBlockSize, remaining));
    if (!readAndWrite(consumer, writer, isPrimary, chunk)) return;
    remaining -= chunk;
  }
}

void TrackRecorder::handleOverrun(std::uint32_t consumer, bool isPrimary) {
  const WriterPair::Slot slot = slotOf(isPrimary);
  // A failed copy keeps its error status through an overrun.
  const WriterStatus settled =
      failureOf(isPrimary).active ? writers_.status(slot) : WriterStatus::recording();
  auto& counter = isPrimary ? primaryOverrunCount_ : secondaryOverrunCount_;
  const std::int64_t count = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  writers_.setStatus(slot, WriterStatus::overrun());
  Log::audio().warning(std::string(copyName(isPrimary)) + " overrun detected",
                       {{"trackId", trackId_}, {"count", count}});
  if (isPrimary || count < config_.maxOverrunsBeforeDisable) {
    render::ringbuffer_resync_consumer(ring(), consumer);
    writers_.setStatus(slot, settled);
    return;
  }
  render::ringbuffer_set_consumer_active(ring(), consumer, false);
  Log::audio().error("Secondary writer disabled due to overruns",
                     {{"trackId", trackId_}, {"overrunCount", count}});
  const auto writer = writers_.replace(slot, nullptr, WriterStatus::disabled());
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
  writers_.setStatus(WriterPair::Slot::primary, failed);
  if (writers_.writer(WriterPair::Slot::secondary)) writers_.setStatus(WriterPair::Slot::secondary, failed);
  std::lock_guard guard(lock_);
  threadFailed_ = true;
}

}  // namespace zx4
