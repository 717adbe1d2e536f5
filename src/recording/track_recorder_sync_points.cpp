// A copy's sync points: every interval of samples its header is brought up
// to what is written and the file is forced to storage. In the writer
// thread's loop the header is patched at the sync point itself and the
// flush, which waits on the disk, is left to the loop's disk thread
// (recorder_disk_thread.hpp) while the writer thread writes on; a failed
// flush comes back to the writer thread and is reported as a failed sync
// always was. Outside the loop (the drain at stop) a sync runs whole on the
// caller's thread.

#include "common/logging/log.hpp"
#include "recording/recorder_disk_thread.hpp"
#include "recording/track_recorder.hpp"

namespace zx4 {

void TrackRecorder::afterWrite(const std::shared_ptr<AudioWriter>& writer, bool isPrimary) {
  if (disk_) disk_->handOver(isPrimary, writer);
  fsyncIfNeeded(writer, isPrimary);
}

void TrackRecorder::fsyncIfNeeded(const std::shared_ptr<AudioWriter>& writer, bool isPrimary) {
  const std::uint64_t interval = fsyncIntervalSamples();
  if (interval == 0) return;
  auto& lastFsync = isPrimary ? lastFsyncSamplesPrimary_ : lastFsyncSamplesSecondary_;
  const std::uint64_t written = writer->samplesWritten();
  if (written < lastFsync.load(std::memory_order_relaxed) + interval) return;
  try {
    if (!disk_) {
      writer->syncFile();
      lastFsync.store(written, std::memory_order_relaxed);
      return;
    }
    writer->markSyncPoint();
    lastFsync.store(written, std::memory_order_relaxed);
    disk_->flush(isPrimary, writer);
  } catch (const std::exception& error) {
    reportSyncFailure(error, writer, isPrimary);
  }
}

// A sync that leaves the writer failed (its file was removed) ends the copy
// like a failed write: reported once, and a new file tried after a back-off.
void TrackRecorder::reportSyncFailure(const std::exception& error, const std::shared_ptr<AudioWriter>& writer,
                                      bool isPrimary) {
  if (writer->state().kind == FileWriterLifecycle::Case::error) {
    reportWriteError(error, writer, isPrimary, 0);
    return;
  }
  Log::audio().warning("fsync failed (non-fatal)",
                       {{"trackId", trackId_}, {"isPrimary", isPrimary}, {"error", error.what()}});
}

// The failures of the disk thread's flushes. The sync point of a file that
// is still its copy's is marked again at the next block, as a failed sync
// on this thread is tried again.
void TrackRecorder::settleFlushes() {
  if (!disk_) return;
  for (const auto& failure : disk_->takeFailures()) {
    if (writers_.writer(slotOf(failure.isPrimary)) == failure.writer) {
      (failure.isPrimary ? lastFsyncSamplesPrimary_ : lastFsyncSamplesSecondary_).store(0, std::memory_order_relaxed);
    }
    try {
      std::rethrow_exception(failure.error);
    } catch (const std::exception& error) {
      reportSyncFailure(error, failure.writer, failure.isPrimary);
    }
  }
}

// A write refused because a flush found the writer failed (its file was
// removed) is reported after that flush's reason, which the sync on the
// writer thread always reported first.
void TrackRecorder::settleFlushesBeforeFailure() {
  if (!disk_) return;
  disk_->waitForFlushes();
  settleFlushes();
}

}  // namespace zx4
