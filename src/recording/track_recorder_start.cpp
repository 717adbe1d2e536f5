// Starting a recording: the files are opened on a thread of the start's own,
// then the writers are published and the writer thread started under the
// recorder lock. A stop that arrives while the files open aborts the start.
//
// Not on the blocking pool: its few threads also serve stops, settings saves
// and other tracks' starts, so when many gates open together (or the file
// system is slow to create files) the later starts would wait behind the
// earlier ones' file work, and a take that waits longer than its ring holds
// loses its beginning. A thread of its own costs tens of microseconds.

#include <pthread.h>


#include <algorithm>
#include <string>
#include <thread>

#include "common/logging/log.hpp"
#include "common/runtime/blocking_pool.hpp"
#include "common/runtime/thread_of_its_own.hpp"
#include "recording/recorder_disk_thread.hpp"
#include "recording/recording_log_texts.hpp"
#include "recording/track_recorder.hpp"
#include "recording/writer_error.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;

// The oldest sample a new reader may begin with: a quarter of the ring past
// the oldest it holds, so that the next writes do not lap the reader at once.
std::uint64_t earliestReachable(const render::RingBufferSPMC* ring) {
  const std::uint64_t written = ring->writePos.load(std::memory_order_acquire);
  const std::uint64_t reach = ring->capacity - ring->capacity / 4;
  return written > reach ? written - reach : 0;
}

// Switches a ring consumer on at `startPosition` or, without one, at the
// newest sample; returns where it begins. A position the ring no longer
// reaches is moved forward to the earliest it does.
std::uint64_t switchReaderOn(render::RingBufferSPMC* ring, std::uint32_t consumer,
                             std::optional<std::uint64_t> startPosition) {
  if (!startPosition) {
    return render::ringbuffer_set_consumer_active_at(ring, consumer, ring->writePos.load(std::memory_order_acquire));
  }
  return render::ringbuffer_set_consumer_active_at(ring, consumer, std::max(*startPosition, earliestReachable(ring)));
}

// Linux allows 15 bytes; "TrackRecorder-256" would lose its id.
void nameThisThread(std::uint16_t trackId) {
  const std::string name = "TrackRec-" + std::to_string(trackId);
  pthread_setname_np(pthread_self(), name.c_str());
}

}  // namespace

std::optional<std::uint64_t> TrackRecorder::wholePassageLapped(std::optional<std::uint64_t> startPosition,
                                                               const TakeEnd* end) const {
  if (!startPosition || !end) return std::nullopt;
  const std::uint64_t last = end->position();
  if (last == TakeEnd::kNone || last <= *startPosition || last > earliestReachable(ring())) return std::nullopt;
  return last - *startPosition;
}

boost::asio::awaitable<void> TrackRecorder::start(Track track, std::optional<std::uint64_t> startPosition,
                                                  std::shared_ptr<TakeEnd> end) {
  const auto self = shared_from_this();  // a start in progress keeps the recorder
  // A passage that ended where the ring no longer reaches (its start came
  // too late) is lost whole: reported as such, without files to open.
  if (const auto lost = wholePassageLapped(startPosition, end.get())) {
    reportLostSamples(*lost);
    Log::audio().info("Take of a passage the ring no longer holds opens no file", {{"trackId", trackId_}});
    co_return;
  }
  if (!admitStart()) co_return;
  // Paths and files are made off the caller's executor; failures come back
  // as an exception to rethrow here once the start is undone. Work lambdas
  // are named locals (g++ 12 destroys a temporary one's captures twice).
  auto openWork = [this, trackPointer = &track] { return openForStart(*trackPointer); };
  auto opening = co_await onThreadOfItsOwn<Opening>(std::move(openWork), "TrackOpen-" + std::to_string(trackId_),
                                                    blocking_.executor());
  if (opening.failure) {
    {
      std::lock_guard guard(lock_);
      isStarting_ = false;
    }
    std::rethrow_exception(opening.failure);
  }
  auto aborted = publish(std::move(*opening.writers), track, startPosition, std::move(end));
  if (!aborted) co_return;
  auto discardAll = [writers = &*aborted] {
    discard(*writers->primary);
    if (writers->secondary) discard(*writers->secondary);
  };
  co_await blocking_.run(std::move(discardAll));
  // No take began: a caller told otherwise would report a recording that
  // does not exist.
  throw TrackRecorderError::stoppedWhileStarting(trackId_);
}

// A take that is still being stopped (also by a stop that gave up waiting
// for its thread) or whose thread failed holds the ring's readers and the
// writer slots: a start now would record nothing, so it fails for its caller.
bool TrackRecorder::admitStart() {
  std::lock_guard guard(lock_);
  const bool stopping = finishing_ || (writerThreadRunning_ && stopRequested_.load(std::memory_order_relaxed));
  if (threadFailed_ || stopping) {
    Log::audio().error("TrackRecorder start refused",
                       {{"trackId", trackId_},
                        {"reason", threadFailed_ ? "writer thread failed" : "previous take not closed"}});
    if (threadFailed_) throw TrackRecorderError::writerThreadFailed(trackId_);
    throw TrackRecorderError::previousTakeNotClosed(trackId_);
  }
  if (writerThreadRunning_ || isStarting_) {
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
// partial header behind; that file never held audio and is removed. A
// header that could not be written is told as a failed write of the take
// is, with the file named.
void TrackRecorder::openOrRemove(AudioWriter& writer, const fs::path& path) {
  try {
    writer.open(path, config_.sampleRate, config_.channelCount, config_.bitDepth);
  } catch (const WriterError& error) {
    removeIfEmpty(writer, writer.filePath(), trackId_);
    if (error.kind() != WriterErrorCase::writeError) throw;
    throw WriterError::writeError(cannotWriteTo(writer.filePath(), error.what()));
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
                                                                   const Track& track,
                                                                   std::optional<std::uint64_t> startPosition,
                                                                   std::shared_ptr<TakeEnd> end) {
  std::uint64_t lostAtStart = 0;
  {
    std::lock_guard guard(lock_);
    isStarting_ = false;
    recordingTrack_ = track;
    if (stopRequested_.load(std::memory_order_relaxed)) {
      Log::audio().info("TrackRecorder start aborted by stop()", {{"trackId", trackId_}});
      return opened;
    }
    for (RecordingCopy* copy : {&primary_, &secondary_}) {
      copy->resetCounters();
      copy->failure() = {};
      copy->setToldSentence(std::nullopt);
    }
    primary_.replace(opened.primary, WriterStatus::recording());
    takeEnd_ = end ? std::move(end) : std::make_shared<TakeEnd>();
    const std::uint64_t first = switchReaderOn(ring(), primary_.consumer(), startPosition);
    // What the take itself lost: no more than its passage, when its end is known.
    if (startPosition && first > *startPosition) lostAtStart = std::min(first, takeEnd_->position()) - *startPosition;
    if (opened.secondary) {
      secondary_.replace(opened.secondary, WriterStatus::recording());
      switchReaderOn(ring(), secondary_.consumer(), first);  // both copies begin with the same sample
    }
    secondaryWanted_ = opened.secondary != nullptr;
    // Held for the take only: an armed track keeps nothing but its ring.
    readBuffer_.assign(config_.readBlockSize * std::max<std::size_t>(config_.blocksPerWrite, 1), 0.0f);
    startWriterThread();
  }
  if (lostAtStart > 0) reportLostSamples(lostAtStart);
  reportMissingCopy(track);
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
// Its disk thread is made here rather than by the writer thread, whose name
// a new thread would carry until it names itself.
void TrackRecorder::startWriterThread() {
  auto disk = std::make_unique<RecorderDiskThread>(trackId_);
  writerThreadRunning_ = true;
  abandoned_ = false;
  std::thread([weak = weak_from_this(), disk = std::move(disk)] {
    if (auto self = weak.lock()) self->writerThreadBody(*disk);
  }).detach();
}

void TrackRecorder::writerThreadBody(RecorderDiskThread& disk) {
  nameThisThread(trackId_);
  try {
    writerThreadLoop(disk);
  } catch (const std::exception& error) {
    reportThreadFailure(error.what());
  } catch (...) {
    reportThreadFailure("unknown error");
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

}  // namespace zx4
