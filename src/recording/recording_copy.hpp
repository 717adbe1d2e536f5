#pragma once
// One copy of a track's take: the primary file or the secondary copy. A copy
// holds everything that is its own: its ring consumer, its writer slot and
// status, its overrun count, its split size, its last sync point and, for
// the writer thread, its failure and rotation state. A recorder holds one
// of each role and hands the copy it serves to every step, so no step asks
// which copy it serves; where a copy must be named (log records) it names
// itself from its role.
//
// The slot's lock is the innermost of the recording side: it is held only to
// copy or assign the writer and its status, never across file work, and no
// other lock (the other copy's neither) is taken under it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/logging/log.hpp"
#include "recording/audio_writer.hpp"
#include "recording/writer_status.hpp"

namespace zx4 {

enum class CopyRole { primary, secondary };

class RecordingCopy {
 public:
  // A copy whose file failed: the first failure is logged once, the blocks
  // that arrive meanwhile are read and counted as lost (so the ring never
  // laps), and a new file is tried once kRetryInterval has passed, and again
  // at that interval for as long as it fails: a failed try costs one open or
  // one refused write, and the copy records again within the interval of
  // its disk coming back, however long it failed.
  static constexpr std::chrono::seconds kRetryInterval{1};
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Failure {
    bool active = false;
    std::shared_ptr<AudioWriter> writer;  // the writer that failed, if any
    std::uint64_t lostSamples = 0;
    TimePoint retryAt{};
  };

  RecordingCopy(CopyRole role, std::uint16_t trackId, std::optional<AudioFileFormat> format,
                std::filesystem::path folder, std::uint64_t splitBytes);
  RecordingCopy(const RecordingCopy&) = delete;
  RecordingCopy& operator=(const RecordingCopy&) = delete;

  CopyRole role() const { return role_; }
  // The ring consumer that feeds this copy: 0 the primary, 1 the secondary.
  std::uint32_t consumer() const { return role_ == CopyRole::primary ? 0 : 1; }
  // "Primary" or "Secondary", as log messages name the copy.
  const char* name() const { return role_ == CopyRole::primary ? "Primary" : "Secondary"; }
  // The track's sentences for this copy: its file cannot be written for
  // `reason`, or it records again after a failure that lost `lostSeconds`.
  // The primary's speak of the take, the secondary's name the copy.
  std::string failedSentence(const std::string& reason) const;
  std::string resumedSentence(const std::string& lostSeconds) const;
  // The metadata pair that names the copy in log records.
  LogField roleField() const;
  // The format of its files; none for a secondary copy the recorder was not
  // configured with.
  const std::optional<AudioFileFormat>& format() const { return format_; }
  // The folder its files go to.
  const std::filesystem::path& folder() const { return folder_; }

  // The writer slot: the copy's current writer (none while it is off) and
  // what it is doing.
  std::shared_ptr<AudioWriter> writer() const;
  WriterStatus status() const;
  void setStatus(WriterStatus status);
  // Puts `writer` (or nothing) and `status` into the slot; returns the
  // writer that was there.
  std::shared_ptr<AudioWriter> replace(std::shared_ptr<AudioWriter> writer, WriterStatus status);
  // Empties the slot and sets its status idle; returns the writer it held.
  // The take's earlier files are forgotten with it: the take is over.
  std::shared_ptr<AudioWriter> take();
  // Empties the slot for the take's next file (a rotation, a retry after a
  // failure): what the writer holds stays counted as the take's.
  std::shared_ptr<AudioWriter> retire();
  // Every sample this take has in its files: those it left and the
  // current one's.
  std::uint64_t takeSamples() const;

  std::int64_t overrunCount() const { return overrunCount_.load(std::memory_order_relaxed); }
  // Counts one more overrun; returns the count.
  std::int64_t countOverrun() { return overrunCount_.fetch_add(1, std::memory_order_relaxed) + 1; }
  std::uint64_t splitBytes() const { return splitBytes_.load(std::memory_order_relaxed); }
  void setSplitBytes(std::uint64_t bytes) { splitBytes_.store(bytes, std::memory_order_relaxed); }
  // The samples its file held at its last sync point (0: none yet in it).
  std::uint64_t lastSyncSamples() const { return lastSyncSamples_.load(std::memory_order_relaxed); }
  void setLastSyncSamples(std::uint64_t samples) { lastSyncSamples_.store(samples, std::memory_order_relaxed); }
  // A new take's writer begins with no overrun, no sync point and no
  // earlier file.
  void resetCounters();
  // What the track was last told of this copy in this take (a failure, or
  // that it records again), none while there is nothing to tell. The
  // track's sentence joins both copies' (TrackRecorder::tell).
  std::optional<std::string> toldSentence() const;
  void setToldSentence(std::optional<std::string> sentence);

  // Writer thread only (and stop's drain once the thread has ended, and a
  // start's publication before it begins).
  Failure& failure() { return failure_; }
  const Failure& failure() const { return failure_; }
  void beginFailure(std::shared_ptr<AudioWriter> writer, TimePoint now);
  void scheduleRetry(TimePoint now);
  // Logs how long the failure lasted and forgets it; nothing without one.
  void endFailure(const char* outcome);
  // The copy's last rotation gave no writer because a live toggle switched
  // the copy meanwhile, not a fault.
  bool rotationGaveWay() const { return rotationGaveWay_; }
  void setRotationGaveWay(bool gaveWay) { rotationGaveWay_ = gaveWay; }

 private:
  const CopyRole role_;
  const std::uint16_t trackId_;
  const std::optional<AudioFileFormat> format_;
  const std::filesystem::path folder_;

  mutable std::mutex lock_;  // guards writer_, status_, toldSentence_ and earlierFilesSamples_
  std::shared_ptr<AudioWriter> writer_;
  WriterStatus status_;
  std::uint64_t earlierFilesSamples_ = 0;  // in the take's files before the current one
  std::optional<std::string> toldSentence_;

  std::atomic<std::int64_t> overrunCount_{0};
  std::atomic<std::uint64_t> splitBytes_;
  std::atomic<std::uint64_t> lastSyncSamples_{0};

  Failure failure_;
  bool rotationGaveWay_ = false;
};

}  // namespace zx4
