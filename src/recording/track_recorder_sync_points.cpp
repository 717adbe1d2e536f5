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

void TrackRecorder::afterWrite(RecordingCopy& copy, const std::shared_ptr<AudioWriter>& writer) {
  if (disk_) disk_->handOver(copy, writer);
  fsyncIfNeeded(copy, writer);
}

void TrackRecorder::fsyncIfNeeded(RecordingCopy& copy, const std::shared_ptr<AudioWriter>& writer) {
  const std::uint64_t interval = fsyncIntervalSamples();
  if (interval == 0) return;
  const std::uint64_t written = writer->samplesWritten();
  if (written < copy.lastSyncSamples() + interval) return;
  try {
    if (!disk_) {
      writer->syncFile();
      copy.setLastSyncSamples(written);
      return;
    }
    writer->markSyncPoint();
    copy.setLastSyncSamples(written);
    disk_->flush(copy, writer);
  } catch (const std::exception& error) {
    reportSyncFailure(copy, error, writer);
  }
}

// A sync that leaves the writer failed (its file was removed) ends the copy
// like a failed write: reported once, and the take goes on in a new file
// (carryOnAfterRemoval), or a new file is tried after a back-off. The write
// that `waiting` failed carries on itself, with its block.
void TrackRecorder::reportSyncFailure(RecordingCopy& copy, const std::exception& error,
                                      const std::shared_ptr<AudioWriter>& writer, const AudioWriter* waiting) {
  if (writer->state().kind == FileWriterLifecycle::Case::error) {
    if (writer.get() != waiting && carryOnAfterRemoval(copy, error, writer, {})) return;
    reportWriteError(copy, error, writer, 0);
    return;
  }
  Log::audio().warning("fsync failed (non-fatal)", {{"trackId", trackId_}, copy.roleField(), {"error", error.what()}});
}

// The failures of the disk thread's flushes. The sync point of a file that
// is still its copy's is marked again at the next block, as a failed sync
// on this thread is tried again.
void TrackRecorder::settleFlushes(const AudioWriter* waiting) {
  if (!disk_) return;
  for (const auto& failure : disk_->takeFailures()) {
    RecordingCopy& copy = *failure.copy;
    if (copy.writer() == failure.writer) copy.setLastSyncSamples(0);
    try {
      std::rethrow_exception(failure.error);
    } catch (const std::exception& error) {
      reportSyncFailure(copy, error, failure.writer, waiting);
    }
  }
}

// A write refused because a flush found the writer failed (its file was
// removed) is reported after that flush's reason, which the sync on the
// writer thread always reported first.
void TrackRecorder::settleFlushesBeforeFailure(const std::shared_ptr<AudioWriter>& failed) {
  if (!disk_) return;
  disk_->waitForFlushes();
  settleFlushes(failed.get());
}

}  // namespace zx4
