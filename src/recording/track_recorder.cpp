#include "recording/track_recorder.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "common/logging/log.hpp"
#include "common/runtime/blocking_pool.hpp"
#include "naming/file_collision_ledger.hpp"
#include "recording/wav_writer.hpp"
#include "recording/writer_error.hpp"
#include "settings/recording_settings.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;

std::string fileName(const std::optional<fs::path>& path) {
  return path ? path->filename().string() : "?";
}

// The ring a recorder makes for itself: the preroll in samples (the product
// taken in single precision), raised by the render core to a power of two.
TrackRecorder::Ring makeInternalRing(std::uint16_t trackId, const RecordingConfig& config) {
  const float product = config.prerollSeconds * static_cast<float>(config.sampleRate);
  // Negative, NaN or absurd prerolls give no ring rather than undefined casts.
  const std::uint64_t samples =
      product >= 1.0f && product < 1e12f ? static_cast<std::uint64_t>(product) : 0;
  auto ring = samples > 0 ? render::RingBuffer::make(samples) : nullptr;
  if (!ring) throw TrackRecorderError::ringBufferCreationFailed(trackId);
  Log::audio().debug("TrackRecorder created internal ring buffer",
                     {{"trackId", trackId}, {"prerollSamples", samples}, {"bufferCapacity", ring->capacity}});
  return ring;
}

// Every file the recorder writes holds WAV data, whatever its extension, so
// the WAV size limit caps every split size, not only the "wav" and "bwf" ones.
std::uint64_t splitBytes(std::optional<std::uint64_t> megabytes, AudioFileFormat format) {
  return std::min(RecordingSettings::effectiveSplitBytes(megabytes, audioFileFormatText(format)),
                  RecordingSettings::hardLimitWavBytes);
}

// Linux allows 15 bytes; "TrackRecorder-256" would lose its id.
void nameThisThread(std::uint16_t trackId) {
  const std::string name = "TrackRec-" + std::to_string(trackId);
  pthread_setname_np(pthread_self(), name.c_str());
}

}  // namespace

std::shared_ptr<TrackRecorder> TrackRecorder::make(std::uint16_t trackId, RecordingConfig config,
                                                   Ring ringBuffer, FileNaming fileNaming,
                                                   FileCollisionLedger& collisions,
                                                   BlockingPool& blocking,
                                                   WriterFactory writerFactory) {
  return std::make_shared<TrackRecorder>(trackId, std::move(config), std::move(ringBuffer),
                                         std::move(fileNaming), collisions, blocking,
                                         std::move(writerFactory));
}

TrackRecorder::TrackRecorder(std::uint16_t trackId, RecordingConfig config, Ring ringBuffer,
                             FileNaming fileNaming, FileCollisionLedger& collisions,
                             BlockingPool& blocking, WriterFactory writerFactory)
    : trackId_(trackId),
      config_(std::move(config)),
      ringBuffer_(ringBuffer ? ringBuffer : makeInternalRing(trackId, config_)),
      fileNaming_(std::move(fileNaming)),
      collisions_(collisions),
      blocking_(blocking),
      writerFactory_(std::move(writerFactory)),
      readBuffer_(config_.readBlockSize, 0.0f) {
  if (!ringBuffer) return;
  Log::audio().debug("TrackRecorder using external ring buffer",
                     {{"trackId", trackId_}, {"bufferCapacity", ringBuffer_->capacity}});
}

TrackRecorder::~TrackRecorder() { stop(); }

boost::asio::awaitable<void> TrackRecorder::start(Track track) {
  const auto self = shared_from_this();  // a start in progress keeps the recorder
  if (!admitStart()) co_return;
  // Paths and files are made off the caller's executor; failures come back
  // as an exception to rethrow here once the start is undone. Work lambdas
  // are named locals (g++ 12 destroys a temporary one's captures twice).
  auto openWork = [this, trackPointer = &track] { return openForStart(*trackPointer); };
  auto opening = co_await blocking_.run(std::move(openWork));
  if (opening.failure) {
    {
      std::lock_guard guard(lock_);
      isStarting_ = false;
    }
    std::rethrow_exception(opening.failure);
  }
  auto aborted = publish(std::move(*opening.writers), track);
  if (!aborted) co_return;
  auto discardAll = [writers = &*aborted] {
    discard(*writers->primary);
    if (writers->secondary) discard(*writers->secondary);
  };
  co_await blocking_.run(std::move(discardAll));
}

bool TrackRecorder::admitStart() {
  std::lock_guard guard(lock_);
  if (writerThreadRunning_ || isStarting_ || finishing_) {
    Log::audio().warning("TrackRecorder already recording", {{"trackId", trackId_}});
    return false;
  }
  isStarting_ = true;
  stopRequested_.store(false, std::memory_order_relaxed);
  return true;
}

TrackRecorder::Opening TrackRecorder::openForStart(const Track& track) {
  try {
    return {openWriters(generateStartPaths(track)), nullptr};
  } catch (...) {
    return {std::nullopt, std::current_exception()};
  }
}

// A writer whose open failed after creating its file leaves an empty or
// partial header behind; that file never held audio and is removed.
void TrackRecorder::openOrRemove(AudioWriter& writer, const fs::path& path) {
  try {
    writer.open(path, config_.sampleRate, config_.channelCount, config_.bitDepth);
  } catch (...) {
    removeIfEmpty(writer, writer.filePath(), trackId_);
    throw;
  }
}

TrackRecorder::OpenedWriters TrackRecorder::openWriters(const StartPaths& paths) {
  OpenedWriters opened;
  opened.primary = createWriter(config_.primaryFormat);
  openOrRemove(*opened.primary, paths.primary);
  opened.requestedPrimaryPath = paths.primary;
  if (!config_.secondaryFormat || !paths.secondary) return opened;
  auto secondary = createWriter(*config_.secondaryFormat);
  try {
    openOrRemove(*secondary, *paths.secondary);
  } catch (...) {
    discard(*opened.primary);  // never record the primary alone because the secondary failed
    throw;
  }
  opened.secondary = std::move(secondary);
  opened.requestedSecondaryPath = paths.secondary;
  return opened;
}

// Returns the writers to discard when a stop arrived while they were opened.
std::optional<TrackRecorder::OpenedWriters> TrackRecorder::publish(OpenedWriters opened,
                                                                   const Track& track) {
  {
    std::lock_guard guard(lock_);
    isStarting_ = false;
    recordingTrack_ = track;
    if (stopRequested_.load(std::memory_order_relaxed)) {
      Log::audio().info("TrackRecorder start aborted by stop()", {{"trackId", trackId_}});
      return opened;
    }
    primaryOverrunCount_.store(0, std::memory_order_relaxed);
    secondaryOverrunCount_.store(0, std::memory_order_relaxed);
    lastFsyncSamplesPrimary_.store(0, std::memory_order_relaxed);
    lastFsyncSamplesSecondary_.store(0, std::memory_order_relaxed);
    failures_[0] = {};
    failures_[1] = {};
    writers_.replace(WriterPair::Slot::primary, opened.primary, WriterStatus::recording());
    render::ringbuffer_set_consumer_active(ring(), 0, true);
    if (opened.secondary) {
      writers_.replace(WriterPair::Slot::secondary, opened.secondary, WriterStatus::recording());
      render::ringbuffer_set_consumer_active(ring(), 1, true);
    }
    secondaryWanted_ = opened.secondary != nullptr;
    startWriterThread();
  }
  noteCollision(opened.requestedPrimaryPath, *opened.primary);
  Log::audio().info("Primary writer started",
                    {{"trackId", trackId_}, {"path", fileName(opened.primary->filePath())}});
  if (opened.secondary && opened.requestedSecondaryPath) {
    noteCollision(*opened.requestedSecondaryPath, *opened.secondary);
    Log::audio().info("Secondary writer started",
                      {{"trackId", trackId_}, {"path", fileName(opened.secondary->filePath())}});
  }
  return std::nullopt;
}

// Called with lock_ held. The thread holds the recorder for as long as it
// runs; if the recorder is already gone when it begins, it ends at once.
void TrackRecorder::startWriterThread() {
  writerThreadRunning_ = true;
  abandoned_ = false;
  std::thread([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->writerThreadBody();
  }).detach();
}

void TrackRecorder::writerThreadBody() {
  nameThisThread(trackId_);
  try {
    writerThreadLoop();
  } catch (const std::exception& error) {
    Log::audio().error("Writer thread failed", {{"trackId", trackId_}, {"error", error.what()}});
  }
  std::unique_lock guard(lock_);
  if (abandoned_) {
    // The stop that asked this thread to end gave up waiting: finish here.
    finishing_ = true;
    guard.unlock();
    finishRecording();
    guard.lock();
  }
  writerThreadRunning_ = false;
  threadEnded_.notify_all();
  guard.unlock();
  Log::audio().debug("Writer thread stopped", {{"trackId", trackId_}});
}

void TrackRecorder::stop() {
  std::lock_guard serial(stopSerial_);
  {
    std::lock_guard guard(lock_);
    if (!writerThreadRunning_) {
      if (isStarting_) stopRequested_.store(true, std::memory_order_relaxed);
      return;
    }
    if (abandoned_) return;
    stopRequested_.store(true, std::memory_order_relaxed);
  }
  {
    std::lock_guard idle(idleLock_);
    idleCondition_.notify_all();
  }
  {
    std::unique_lock guard(lock_);
    if (!threadEnded_.wait_for(guard, kStopTimeout, [this] { return !writerThreadRunning_; })) {
      abandoned_ = true;
      Log::audio().error("Writer thread did not stop in time; it will close its files when it ends",
                         {{"trackId", trackId_}});
      return;
    }
    finishing_ = true;
  }
  finishRecording();
}

// After the thread has ended: the ring's tail, then the files. The ring is
// never reset here, because the audio thread may still be writing it;
// switching the consumers off is enough, and switching one on again moves
// it to the newest sample.
void TrackRecorder::finishRecording() {
  if (render::ringbuffer_is_consumer_active(ring(), 0)) drainConsumer(0, true);
  if (render::ringbuffer_is_consumer_active(ring(), 1) && writers_.writer(WriterPair::Slot::secondary)) {
    drainConsumer(1, false);
  }
  render::ringbuffer_set_consumer_active(ring(), 0, false);
  render::ringbuffer_set_consumer_active(ring(), 1, false);
  auto taken = writers_.takeAll();
  close(taken.primary, WriterPair::Slot::primary, "Primary");
  close(taken.secondary, WriterPair::Slot::secondary, "Secondary");
  endFailure(true, "stopped");
  endFailure(false, "stopped");
  std::lock_guard guard(lock_);
  recordingTrack_.reset();
  finishing_ = false;
}

void TrackRecorder::close(const std::shared_ptr<AudioWriter>& writer, WriterPair::Slot slot,
                          const char* label) {
  if (!writer) return;
  const auto path = writer->filePath();
  std::optional<std::string> failure;
  try {
    writer->close();
  } catch (const WriterError& error) {
    failure = error.detail();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  removeIfEmpty(*writer, path, trackId_);
  if (failure) {
    writers_.setStatus(slot, WriterStatus::error("Close failed: " + *failure));
    Log::audio().error(std::string(label) + " writer close failed", {{"trackId", trackId_}, {"error", *failure}});
    return;
  }
  Log::audio().info(std::string(label) + " writer closed",
                    {{"trackId", trackId_}, {"samplesWritten", writer->samplesWritten()}});
}

void TrackRecorder::discard(AudioWriter& writer) {
  const auto path = writer.filePath();
  try {
    writer.close();
  } catch (...) {
  }
  if (!path) return;
  std::error_code ignored;
  fs::remove(*path, ignored);
}

std::shared_ptr<AudioWriter> TrackRecorder::createWriter(AudioFileFormat format) {
  if (format == AudioFileFormat::flac || format == AudioFileFormat::aac || format == AudioFileFormat::mp3) {
    Log::audio().warning("Format " + std::string(audioFileFormatText(format)) + " not implemented, using WAV",
                         {{"trackId", trackId_}});
  }
  if (writerFactory_) return writerFactory_(format);
  return std::make_shared<WAVWriter>();
}

void TrackRecorder::noteCollision(const fs::path& requested, const AudioWriter& writer) {
  const auto written = writer.filePath();
  if (!written || *written == requested) return;
  FileCollisionReport::Collision collision{trackId_, requested.filename().string(),
                                           written->filename().string()};
  collisions_.record(collision);
  Log::audio().warning("Recording file name was already taken",
                       {{"trackId", trackId_}, {"requested", collision.requested}, {"written", collision.written}});
}

void TrackRecorder::updateSplitSizes(std::optional<std::uint64_t> primaryMB,
                                     std::optional<std::uint64_t> secondaryMB) {
  const std::uint64_t primary = splitBytes(primaryMB, config_.primaryFormat);
  const std::uint64_t secondary =
      splitBytes(secondaryMB, config_.secondaryFormat.value_or(AudioFileFormat::wav));
  std::lock_guard guard(lock_);
  primarySplitBytes_ = primary;
  secondarySplitBytes_ = secondary;
}

void TrackRecorder::setFsyncIntervalSamples(std::uint64_t samples) {
  std::lock_guard guard(lock_);
  fsyncIntervalSamples_ = samples;
}

bool TrackRecorder::isRecording() const {
  std::lock_guard guard(lock_);
  return writerThreadRunning_ && !stopRequested_.load(std::memory_order_relaxed);
}

std::uint64_t TrackRecorder::primarySplitBytes() const {
  std::lock_guard guard(lock_);
  return primarySplitBytes_;
}

std::uint64_t TrackRecorder::secondarySplitBytes() const {
  std::lock_guard guard(lock_);
  return secondarySplitBytes_;
}

std::uint64_t TrackRecorder::fsyncIntervalSamples() const {
  std::lock_guard guard(lock_);
  return fsyncIntervalSamples_;
}

}  // namespace zx4
