#pragma once
// A recording's disk thread: the part of a take that waits on the disk.
// Handing written pages on to the disk waits in the block layer's
// throttling whenever the disk is busy, and a sync point's flush waits for
// the file's pages and the disk's cache; with hundreds of files reaching
// their sync point at the same sample, each flush takes 0.2-1.5 s and the
// hand-overs wait as long. On the writer thread those waits let the ring
// fill; with this thread beside it, the writer thread only converts and
// copies into the page cache, and its ring keeps draining through them.
//
// The writer thread makes one when its loop begins and finishes it before
// the loop returns, so every flush it asked for has run (and its failure
// reached the writer thread) before a stop drains and closes the files.
// A flush's failure is only kept here: the copy's state belongs to the
// writer thread, which reports it as it reports a failed sync of its own.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "recording/audio_writer.hpp"

namespace zx4 {

class RecordingCopy;

class RecorderDiskThread {
 public:
  struct FlushFailure {
    RecordingCopy* copy = nullptr;
    std::shared_ptr<AudioWriter> writer;
    std::exception_ptr error;
  };

  explicit RecorderDiskThread(std::uint16_t trackId);
  ~RecorderDiskThread();  // finish()
  RecorderDiskThread(const RecorderDiskThread&) = delete;
  RecorderDiskThread& operator=(const RecorderDiskThread&) = delete;

  // Writer thread. The copy's writer wrote: its pages are to be handed on.
  void handOver(RecordingCopy& copy, std::shared_ptr<AudioWriter> writer);
  // Writer thread. The copy's writer marked a sync point: its file is to be
  // flushed. Asked again while a flush of the copy is waiting, one flush
  // serves both; asked while one runs, another follows it.
  void flush(RecordingCopy& copy, std::shared_ptr<AudioWriter> writer);
  // The failures of the flushes run since the last call; never waits.
  std::vector<FlushFailure> takeFailures();
  // Waits until every flush asked for so far has run.
  void waitForFlushes();
  // Runs what was asked, then ends the thread. Safe to call twice.
  void finish();

 private:
  struct Asked {
    RecordingCopy* copy = nullptr;  // the copy that asked, for its flush's failure
    std::shared_ptr<AudioWriter> handOver;
    std::shared_ptr<AudioWriter> flush;
  };
  Asked& askedBy(RecordingCopy& copy);

  void run(std::uint16_t trackId);
  bool anyAsked() const;
  void runFlush(RecordingCopy& copy, const std::shared_ptr<AudioWriter>& writer);

  std::mutex lock_;
  std::condition_variable asked_;    // wakes the disk thread
  std::condition_variable flushed_;  // wakes waitForFlushes
  Asked copies_[2];                  // the primary's asks, the secondary's
  bool flushing_ = false;            // flushes taken and still running
  bool ending_ = false;
  std::vector<FlushFailure> failures_;
  std::atomic<bool> anyFailure_{false};  // lets the writer thread look without the lock
  std::thread thread_;
};

}  // namespace zx4
