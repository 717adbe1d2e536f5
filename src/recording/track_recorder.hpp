#pragma once
// Records one track to files. The audio thread is the only producer of the
// track's ring; this recorder owns its reading side: ring consumer 0 feeds
// the primary file, consumer 1 the secondary copy. One writer thread per
// recording moves whole blocks from the ring into the writers; start opens
// the files on the blocking pool, stop ends the thread, drains what is left
// and closes the files on its caller's thread.
//
// Locks, outermost first: the recorder lock, then the writer pair's lock
// (taken last, only for copies and assignments). The idle condition's lock
// is never held with the recorder lock, and a writer's own lock is taken
// only around its file operations with neither of the others held. The
// writer thread keeps the recorder, its ring and its writers alive until it
// ends, so a stop that gives up waiting never frees what the thread uses.
//
// A recorder must be owned by a std::shared_ptr (see make()).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "naming/file_naming.hpp"
#include "recording/audio_writer.hpp"
#include "recording/recording_config.hpp"
#include "recording/track_recorder_error.hpp"
#include "recording/writer_pair.hpp"
#include "render/ring_buffer.hpp"
#include "tracks/track.hpp"

namespace zx4 {

class BlockingPool;
class FileCollisionLedger;
class RecorderDiskThread;

class TrackRecorder : public std::enable_shared_from_this<TrackRecorder> {
 public:
  using Ring = std::shared_ptr<render::RingBuffer>;
  // Makes the writer of one file; the default makes a WAVWriter.
  using WriterFactory = std::function<std::shared_ptr<AudioWriter>(AudioFileFormat)>;

  static constexpr std::uint64_t kDefaultSplitBytes = 2048ull * 1024 * 1024;
  static constexpr std::uint64_t kDefaultFsyncIntervalSamples = 960'000;  // 20 s at 48 kHz
  static constexpr std::chrono::seconds kStopTimeout{10};

  struct OpenedWriters {
    std::shared_ptr<AudioWriter> primary;
    std::filesystem::path requestedPrimaryPath;
    std::shared_ptr<AudioWriter> secondary;
    std::optional<std::filesystem::path> requestedSecondaryPath;
  };

  struct StartPaths {
    std::filesystem::path primary;
    std::optional<std::filesystem::path> secondary;
  };

  // Without a ring the recorder makes its own, sized by the preroll; throws
  // TrackRecorderError::ringBufferCreationFailed when it cannot.
  static std::shared_ptr<TrackRecorder> make(std::uint16_t trackId, RecordingConfig config,
                                             Ring ringBuffer, FileNaming fileNaming,
                                             FileCollisionLedger& collisions,
                                             BlockingPool& blocking, WriterFactory writerFactory = {});

  TrackRecorder(std::uint16_t trackId, RecordingConfig config, Ring ringBuffer,
                FileNaming fileNaming, FileCollisionLedger& collisions, BlockingPool& blocking,
                WriterFactory writerFactory = {});
  ~TrackRecorder();
  TrackRecorder(const TrackRecorder&) = delete;
  TrackRecorder& operator=(const TrackRecorder&) = delete;

  // Opens the files and starts the writer thread. Returns without a new take
  // when already starting or recording. Throws TrackRecorderError while the
  // previous take is still being stopped (also by a stop that gave up
  // waiting), after its writer thread failed, or when a stop arrives while
  // the files open (they are removed).
  // With a `startPosition` the files begin at that ring position (as far as
  // the ring still holds it), else at the newest sample when they are open.
  boost::asio::awaitable<void> start(Track track, std::optional<std::uint64_t> startPosition = std::nullopt);
  // Ends the writer thread (waiting at most kStopTimeout), drains the ring's
  // tail into the files and closes them, also after the thread failed.
  // Blocks its caller; never throws.
  void stop();

  void updateSplitSizes(std::optional<std::uint64_t> primaryMB,
                        std::optional<std::uint64_t> secondaryMB);
  void setFsyncIntervalSamples(std::uint64_t samples);

  // Switches the secondary copy of a recording track on or off live; true
  // when it is now as asked (or the track is not recording).
  boost::asio::awaitable<bool> setSecondaryEnabled(bool enabled);

  std::shared_ptr<AudioWriter> createWriter(AudioFileFormat format);
  void noteCollision(const std::filesystem::path& requested, const AudioWriter& writer);

  // File paths (the writer may pick another name when the path is taken).
  // generateStartPaths throws when the pattern renders no safe file name.
  StartPaths generateStartPaths(const Track& track) const;
  std::optional<std::filesystem::path> generateRotationPath(bool isPrimary) const;
  std::optional<std::filesystem::path> generateLiveSecondaryPath(const Track& track) const;

  // For the coordinator's state and statistics.
  std::uint16_t trackId() const { return trackId_; }
  const RecordingConfig& config() const { return config_; }
  const Ring& ringBuffer() const { return ringBuffer_; }
  WriterPair& writers() { return writers_; }
  bool isRecording() const;  // a writer thread runs and no stop was asked
  std::int64_t primaryOverrunCount() const { return primaryOverrunCount_.load(std::memory_order_relaxed); }
  std::int64_t secondaryOverrunCount() const {
    return secondaryOverrunCount_.load(std::memory_order_relaxed);
  }
  std::uint64_t primarySplitBytes() const;
  std::uint64_t secondarySplitBytes() const;
  std::uint64_t fsyncIntervalSamples() const;

 private:
  enum class FailureReport { log, silent };

  // A copy whose file failed: the first failure is logged once, the blocks
  // that arrive meanwhile are read and counted as lost (so the ring never
  // laps), and a new file is tried after a back-off. Writer thread only
  // (and stop's drain, after the thread has ended).
  struct CopyFailure {
    bool active = false;
    std::shared_ptr<AudioWriter> writer;  // the writer that failed, if any
    std::uint64_t lostSamples = 0;
    std::chrono::steady_clock::duration backoff{};
    std::chrono::steady_clock::time_point retryAt{};
  };

  // Start (track_recorder_start.cpp) and stop (track_recorder_stop.cpp).
  struct Opening {
    std::optional<OpenedWriters> writers;
    std::exception_ptr failure;
  };
  bool admitStart();
  Opening openForStart(const Track& track);
  OpenedWriters openWriters(const StartPaths& paths);
  std::optional<OpenedWriters> publish(OpenedWriters opened, const Track& track,
                                       std::optional<std::uint64_t> startPosition);
  void startWriterThread();
  void finishRecording();
  void close(const std::shared_ptr<AudioWriter>& writer, WriterPair::Slot slot, const char* label);
  static void discard(AudioWriter& writer);
  void openOrRemove(AudioWriter& writer, const std::filesystem::path& path);

  // Writer thread (track_recorder_writer_thread.cpp).
  void writerThreadBody(RecorderDiskThread& disk);
  void writerThreadLoop(RecorderDiskThread& disk);
  bool serveCopy(std::uint32_t consumer, const std::shared_ptr<AudioWriter>& writer, bool isPrimary);
  void waitIdle(std::chrono::steady_clock::duration interval);
  std::size_t blocksForOneWrite(const AudioWriter* writer, bool isPrimary, std::uint64_t available) const;
  bool readAndWrite(std::uint32_t consumer, std::shared_ptr<AudioWriter> writer, bool isPrimary,
                    std::size_t count);
  void writeBlock(const std::shared_ptr<AudioWriter>& writer, std::span<const float> block,
                  bool isPrimary);
  void writeAfterFailure(std::span<const float> block, bool isPrimary);
  std::shared_ptr<AudioWriter> rotateWriterIfNeeded(const std::shared_ptr<AudioWriter>& writer,
                                                    bool isPrimary, std::size_t blockSize);
  std::shared_ptr<AudioWriter> forceRotateWriter(bool isPrimary, FailureReport report = FailureReport::log);
  std::shared_ptr<AudioWriter> installRotated(std::shared_ptr<AudioWriter> next, bool isPrimary,
                                              const std::filesystem::path& path);
  void failRotation(WriterPair::Slot slot, bool isPrimary, const std::string& status);
  // Sync points (track_recorder_sync_points.cpp).
  void afterWrite(const std::shared_ptr<AudioWriter>& writer, bool isPrimary);
  void fsyncIfNeeded(const std::shared_ptr<AudioWriter>& writer, bool isPrimary);
  void reportSyncFailure(const std::exception& error, const std::shared_ptr<AudioWriter>& writer, bool isPrimary);
  void settleFlushes();
  void settleFlushesBeforeFailure();
  void reportWriteError(const std::exception& error, const std::shared_ptr<AudioWriter>& writer,
                        bool isPrimary, std::size_t lostSamples);
  void beginFailure(bool isPrimary, std::shared_ptr<AudioWriter> writer);
  void scheduleRetry(CopyFailure& failure);
  void endFailure(bool isPrimary, const char* outcome);
  void drainConsumer(std::uint32_t consumer, bool isPrimary);
  void handleOverrun(std::uint32_t consumer, bool isPrimary);
  void reportThreadFailure(const std::string& reason);

  // Live secondary toggle (track_recorder_secondary.cpp).
  struct Settled {
    bool answer;
  };
  struct NeedsOpen {
    AudioFileFormat format;
    std::filesystem::path path;
  };
  struct NeedsClose {
    std::shared_ptr<AudioWriter> writer;
  };
  using SecondaryToggleDecision = std::variant<Settled, NeedsOpen, NeedsClose>;
  SecondaryToggleDecision decideSecondaryToggle(bool enabled);
  SecondaryToggleDecision disableSecondaryLocked();
  boost::asio::awaitable<bool> enableSecondary(AudioFileFormat format, std::filesystem::path path);
  bool publishSecondary(const std::shared_ptr<AudioWriter>& writer);
  boost::asio::awaitable<bool> closeSecondary(std::shared_ptr<AudioWriter> writer);

  // Paths (track_recorder_paths.cpp).
  std::filesystem::path secondaryFolder() const;
  std::optional<std::string> renderName(const Track& track, AudioFileFormat format) const;

  CopyFailure& failureOf(bool isPrimary) { return failures_[isPrimary ? 0 : 1]; }
  bool rotationGaveWay(bool isPrimary) const { return rotationGaveWay_[isPrimary ? 0 : 1]; }
  render::RingBufferSPMC* ring() const { return ringBuffer_->buffer; }

  const std::uint16_t trackId_;
  const RecordingConfig config_;
  const Ring ringBuffer_;
  WriterPair writers_;
  const FileNaming fileNaming_;
  FileCollisionLedger& collisions_;
  BlockingPool& blocking_;
  const WriterFactory writerFactory_;

  // Guarded by lock_.
  mutable std::mutex lock_;
  std::condition_variable threadEnded_;
  bool writerThreadRunning_ = false;
  bool isStarting_ = false;
  bool finishing_ = false;   // stop is draining and closing after the thread ended
  bool abandoned_ = false;   // a stop gave up waiting; the thread finishes alone
  bool threadFailed_ = false;  // the thread ended on an error; its files wait for stop
  bool secondaryWanted_ = false;  // what the last live toggle asked for
  std::uint64_t primarySplitBytes_ = kDefaultSplitBytes;
  std::uint64_t secondarySplitBytes_ = kDefaultSplitBytes;
  std::uint64_t fsyncIntervalSamples_ = kDefaultFsyncIntervalSamples;
  // Written only while no writer thread runs, so the thread reads it freely.
  std::optional<Track> recordingTrack_;

  std::mutex stopSerial_;  // one stop at a time; taken before lock_
  std::atomic<bool> stopRequested_{false};
  std::mutex idleLock_;
  std::condition_variable idleCondition_;

  std::atomic<std::int64_t> primaryOverrunCount_{0};
  std::atomic<std::int64_t> secondaryOverrunCount_{0};
  std::atomic<std::uint64_t> lastFsyncSamplesPrimary_{0};
  std::atomic<std::uint64_t> lastFsyncSamplesSecondary_{0};

  std::vector<float> readBuffer_;  // from a take's start to its end only
  CopyFailure failures_[2];
  // Writer thread only: the disk thread of its loop, none outside the loop
  // (the drain at stop syncs on its own thread).
  RecorderDiskThread* disk_ = nullptr;
  // Writer thread only (and stop's drain): the copy's last rotation gave no
  // writer because a live toggle switched the copy meanwhile, not a fault.
  bool rotationGaveWay_[2] = {false, false};
};

}  // namespace zx4
