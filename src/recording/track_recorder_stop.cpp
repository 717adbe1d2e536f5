// Stopping a recording: the writer thread is asked to end and given at most
// kStopTimeout; then the ring's tail is drained and the files closed on the
// caller's thread. A thread that does not end in time is left alone with
// everything it uses, and finishes the recording itself when it can.

#include <system_error>

#include "common/logging/log.hpp"
#include "recording/track_recorder.hpp"
#include "recording/writer_error.hpp"

namespace zx4 {

namespace fs = std::filesystem;

// Under the lock only because a start may be replacing the record.
void TrackRecorder::endAt(std::uint64_t position) {
  std::lock_guard guard(lock_);
  takeEnd_->endAt(position);
}

// A writer thread that already ended on an error left its files open, with
// the ring's readers on: the stop closes them all the same.
void TrackRecorder::stop() {
  std::lock_guard serial(stopSerial_);
  bool threadRuns = false;
  {
    std::lock_guard guard(lock_);
    threadRuns = writerThreadRunning_;
    if (!threadRuns) {
      if (isStarting_) stopRequested_.store(true, std::memory_order_relaxed);
      if (!threadFailed_ || finishing_) return;
      finishing_ = true;
    } else {
      if (abandoned_) return;
      stopRequested_.store(true, std::memory_order_relaxed);
    }
  }
  if (threadRuns) {
    {
      std::lock_guard idle(idleLock_);
      idleCondition_.notify_all();
    }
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
// it to the newest sample. Whatever the drain meets, every file is still
// patched, synced and closed.
void TrackRecorder::finishRecording() {
  try {
    if (render::ringbuffer_is_consumer_active(ring(), primary_.consumer())) drainConsumer(primary_);
    if (render::ringbuffer_is_consumer_active(ring(), secondary_.consumer()) && secondary_.writer()) {
      drainConsumer(secondary_);
    }
  } catch (const std::exception& error) {
    Log::audio().error("Draining ring buffer tail failed", {{"trackId", trackId_}, {"error", error.what()}});
  }
  render::ringbuffer_set_consumer_active(ring(), primary_.consumer(), false);
  render::ringbuffer_set_consumer_active(ring(), secondary_.consumer(), false);
  std::vector<float>().swap(readBuffer_);  // the next take makes its own
  const auto primaryWriter = primary_.take();
  const auto secondaryWriter = secondary_.take();
  close(primaryWriter, primary_);
  close(secondaryWriter, secondary_);
  primary_.endFailure("stopped");
  secondary_.endFailure("stopped");
  std::lock_guard guard(lock_);
  recordingTrack_.reset();
  finishing_ = false;
  threadFailed_ = false;
}

void TrackRecorder::close(const std::shared_ptr<AudioWriter>& writer, RecordingCopy& copy) {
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
    copy.setStatus(WriterStatus::error("Close failed: " + *failure));
    Log::audio().error(std::string(copy.name()) + " writer close failed", {{"trackId", trackId_}, {"error", *failure}});
    return;
  }
  // A writer that failed earlier (a full disk, a removed file) was reported
  // then; its close is no sign that the take ended well.
  if (const auto state = writer->state(); state.kind == FileWriterLifecycle::Case::error) {
    Log::audio().warning(std::string(copy.name()) + " writer closed after a failure",
                         {{"trackId", trackId_}, {"samplesWritten", writer->samplesWritten()}, {"error", state.text}});
    return;
  }
  Log::audio().info(std::string(copy.name()) + " writer closed",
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

}  // namespace zx4
