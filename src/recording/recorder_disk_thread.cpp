/*
 * Runs slow disk work on a thread of its own, fed through two slots, one for each copy, that lock_
 * guards. handOver() and flush() fill a slot and wake run(), which empties both slots at once,
 * works without the lock and keeps a failed flush for takeFailures(). A new ask replaces the one
 * of its kind still waiting in the slot, so asks do not pile up while the disk is slow.
 */
#include "recording/recorder_disk_thread.hpp"

#include <pthread.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "recording/recording_copy.hpp"

namespace zx4 {
namespace {

// Linux allows 15 bytes; "TrackDisk-256" keeps the track's id.
void nameThisThread(std::uint16_t trackId) {
  const std::string name = "TrackDisk-" + std::to_string(trackId);
  pthread_setname_np(pthread_self(), name.c_str());
}

}  // namespace

// thread_ is the last member declared, so the lock, the condition variables and the slots exist
// before run() touches them.
RecorderDiskThread::RecorderDiskThread(std::uint16_t trackId)
    : thread_([this, trackId] { run(trackId); }) {}

RecorderDiskThread::~RecorderDiskThread() { finish(); }

// Called with lock_ held.
RecorderDiskThread::Asked& RecorderDiskThread::askedBy(RecordingCopy& copy) {
  Asked& asked = copies_[copy.role() == CopyRole::primary ? 0 : 1];
  asked.copy = &copy;
  return asked;
}

void RecorderDiskThread::handOver(RecordingCopy& copy, std::shared_ptr<AudioWriter> writer) {
  {
    std::lock_guard guard(lock_);
    askedBy(copy).handOver = std::move(writer);
  }
  asked_.notify_one();
}

void RecorderDiskThread::flush(RecordingCopy& copy, std::shared_ptr<AudioWriter> writer) {
  {
    std::lock_guard guard(lock_);
    askedBy(copy).flush = std::move(writer);
  }
  asked_.notify_one();
}

std::vector<RecorderDiskThread::FlushFailure> RecorderDiskThread::takeFailures() {
  // Spares the writer thread the lock when there is nothing to collect. A failure stored just
  // after this look is found by the next call.
  if (!anyFailure_.load(std::memory_order_acquire)) return {};
  std::lock_guard guard(lock_);
  anyFailure_.store(false, std::memory_order_relaxed);
  return std::exchange(failures_, {});
}

void RecorderDiskThread::waitForFlushes() {
  std::unique_lock guard(lock_);
  // flushing_ covers the time after run() has emptied the slots; without it, a flush still running
  // would look finished.
  flushed_.wait(guard, [this] { return !flushing_ && !copies_[0].flush && !copies_[1].flush; });
}

void RecorderDiskThread::finish() {
  {
    std::lock_guard guard(lock_);
    ending_ = true;
  }
  asked_.notify_one();
  if (thread_.joinable()) thread_.join();
}

bool RecorderDiskThread::anyAsked() const {
  return copies_[0].handOver || copies_[0].flush || copies_[1].handOver || copies_[1].flush;
}

// Flushes first: a sync point's durability waits for them, a hand-over only
// gets ahead of the kernel's own writeback. The writers taken are let go
// before the next wait, so a closed file's second descriptor closes too.
void RecorderDiskThread::run(std::uint16_t trackId) {
  nameThisThread(trackId);
  std::unique_lock guard(lock_);
  for (;;) {
    asked_.wait(guard, [this] { return ending_ || anyAsked(); });
    // ending_ alone does not end the loop: asks still waiting are run first, and the thread
    // returns on a later pass that finds none.
    if (!anyAsked()) return;
    Asked taken[2] = {std::exchange(copies_[0], {}), std::exchange(copies_[1], {})};
    flushing_ = taken[0].flush || taken[1].flush;
    guard.unlock();
    for (auto& copy : taken) {
      if (copy.flush) runFlush(*copy.copy, std::exchange(copy.flush, nullptr));
    }
    guard.lock();
    flushing_ = false;
    // Wakes waiters before the hand-overs start, since they wait for flushes only.
    flushed_.notify_all();
    guard.unlock();
    for (auto& copy : taken) {
      if (copy.handOver) std::exchange(copy.handOver, nullptr)->handOverWriteback();
    }
    guard.lock();
  }
}

void RecorderDiskThread::runFlush(RecordingCopy& copy, const std::shared_ptr<AudioWriter>& writer) {
  std::exception_ptr error;
  try {
    writer->flushToStorage();
    return;
  } catch (const std::exception&) {
    error = std::current_exception();
  } catch (...) {
    error = std::make_exception_ptr(std::runtime_error("unknown error"));
  }
  std::lock_guard guard(lock_);
  failures_.push_back({&copy, writer, error});
  anyFailure_.store(true, std::memory_order_release);
}

}  // namespace zx4
