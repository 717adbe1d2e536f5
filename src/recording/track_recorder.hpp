#pragma once
// Records one track to files. The audio thread is the only producer of the
// track's ring; this recorder owns its reading side through its two copies
// (recording_copy.hpp): ring consumer 0 feeds the primary file, consumer 1
// the secondary copy. One writer thread per recording moves whole blocks
// from the ring into the copies' writers; start opens the files on a thread
// of its own, stop ends the thread, drains what is left and closes the
// files on its caller's thread.
//
// Locks, outermost first: the recorder lock, then a copy's slot lock (taken
// last, one copy at a time, only for copies and assignments). The idle
// condition's lock is never held with the recorder lock, and a writer's own
// lock is taken only around its file operations with neither of the others
// held. The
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
#include "recording/recording_copy.hpp"
#include "recording/take_end.hpp"
#include "recording/track_recorder_error.hpp"
#include "render/ring_buffer.hpp"
#include "tracks/track.hpp"

namespace zx4 {

class BlockingPool;
class FileCollisionLedger;
class RecorderDiskThread;

// What a live switch of a track's secondary copy came to.
struct SecondaryToggleResult {
  // The copy is now as asked, or the track records nothing to switch.
  bool done = true;
  // Why a copy asked for is not recorded, in the sentence the track shows;
  // none when it is, and none when a later switch or the take's end
  // overtook the enable (nothing failed).
  std::optional<std::string> failure;
};

class TrackRecorder : public std::enable_shared_from_this<TrackRecorder> {
 public:
  using Ring = std::shared_ptr<render::RingBuffer>;
  // Makes the writer of one file; the default makes a WAVWriter.
  using WriterFactory = std::function<std::shared_ptr<AudioWriter>(AudioFileFormat)>;
  // Told why a take can no longer be written, or that it lost samples, in
  // the operator's sentence. Called on the writer thread or the stop's
  // thread: it hands the news on and never waits.
  using FaultHandler = std::function<void(std::uint16_t trackId, const std::string& sentence)>;
  // When a failed copy tries a new file: the steady clock, or one a test
  // steps.
  using RetryClock = std::function<RecordingCopy::TimePoint()>;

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
  // The take ends where `end` says once it is known (a gate's close, which
  // may be learnt before the files are open), else where its stop finds the
  // ring.
  boost::asio::awaitable<void> start(Track track, std::optional<std::uint64_t> startPosition = std::nullopt,
                                     std::shared_ptr<TakeEnd> end = {});
  // Ends the writer thread (waiting at most kStopTimeout), drains the ring's
  // tail into the files and closes them, also after the thread failed.
  // Blocks its caller; never throws.
  void stop();
  // The take in progress ends before this ring position (or before an
  // earlier end it was given), whenever its stop comes: set where a stop was
  // asked, so that takes stopped together end together.
  void endAt(std::uint64_t position);

  void updateSplitSizes(std::optional<std::uint64_t> primaryMB,
                        std::optional<std::uint64_t> secondaryMB);
  // Set before the first start; the writer threads read it unguarded.
  void setFaultHandler(FaultHandler handler) { faultHandler_ = std::move(handler); }
  void setRetryClock(RetryClock clock) { retryClock_ = std::move(clock); }
  void setFsyncIntervalSamples(std::uint64_t samples);

  // Switches the secondary copy of a recording track on or off live. An
  // enabled copy begins with the audio that follows its publication; one
  // whose file cannot be opened is tried again as a failed write is, until
  // the take ends or the copy is switched off. Not recording, nothing is
  // switched: the next start opens a copy when the track's flag is on then.
  boost::asio::awaitable<SecondaryToggleResult> setSecondaryEnabled(bool enabled);

  std::shared_ptr<AudioWriter> createWriter(AudioFileFormat format);
  void noteCollision(const std::filesystem::path& requested, const AudioWriter& writer);

  // File paths (the writer may pick another name when the path is taken).
  // generateStartPaths throws when the pattern renders no safe file name.
  StartPaths generateStartPaths(const Track& track) const;
  std::optional<std::filesystem::path> generateRotationPath(const RecordingCopy& copy) const;
  std::optional<std::filesystem::path> generateLiveSecondaryPath(const Track& track) const;

  // For the coordinator's state and statistics.
  std::uint16_t trackId() const { return trackId_; }
  const RecordingConfig& config() const { return config_; }
  const Ring& ringBuffer() const { return ringBuffer_; }
  const RecordingCopy& primary() const { return primary_; }
  const RecordingCopy& secondary() const { return secondary_; }
  bool isRecording() const;  // a writer thread runs and no stop was asked
  std::uint64_t fsyncIntervalSamples() const;

 private:
  enum class FailureReport { log, silent };

  // Start (track_recorder_start.cpp) and stop (track_recorder_stop.cpp).
  struct Opening {
    std::optional<OpenedWriters> writers;
    std::exception_ptr failure;
  };
  // The passage's length when the take of a passage from `startPosition`
  // to its known end would hold none of it: the ring no longer reaches it.
  std::optional<std::uint64_t> wholePassageLapped(std::optional<std::uint64_t> startPosition,
                                                  const TakeEnd* end) const;
  bool admitStart();
  Opening openForStart(const Track& track);
  OpenedWriters openWriters(const StartPaths& paths);
  std::optional<OpenedWriters> publish(OpenedWriters opened, const Track& track,
                                       std::optional<std::uint64_t> startPosition, std::shared_ptr<TakeEnd> end);
  void startWriterThread();
  void finishRecording();
  void close(const std::shared_ptr<AudioWriter>& writer, RecordingCopy& copy);
  static void discard(AudioWriter& writer);
  void openOrRemove(AudioWriter& writer, const std::filesystem::path& path);

  // Writer thread (track_recorder_writer_thread.cpp).
  void writerThreadBody(RecorderDiskThread& disk);
  void writerThreadLoop(RecorderDiskThread& disk);
  bool serveCopy(RecordingCopy& copy);
  void waitIdle(std::chrono::steady_clock::duration interval);
  std::size_t blocksForOneWrite(const AudioWriter* writer, const RecordingCopy& copy,
                                std::uint64_t available) const;
  bool readAndWrite(RecordingCopy& copy, std::shared_ptr<AudioWriter> writer, std::size_t count);
  void writeBlock(RecordingCopy& copy, const std::shared_ptr<AudioWriter>& writer, std::span<const float> block);
  void failWrite(RecordingCopy& copy, const std::exception& error, const std::shared_ptr<AudioWriter>& writer,
                 std::span<const float> unwritten);
  bool carryOnAfterRemoval(RecordingCopy& copy, const std::exception& error,
                           const std::shared_ptr<AudioWriter>& writer, std::span<const float> pending);
  void writeAfterFailure(RecordingCopy& copy, std::span<const float> block);
  void resumeInNextFile(RecordingCopy& copy, std::span<const std::uint8_t> carried, std::uint64_t carriedSamples,
                        std::span<const float> block);
  std::shared_ptr<AudioWriter> rotateWriterIfNeeded(RecordingCopy& copy, const std::shared_ptr<AudioWriter>& writer,
                                                    std::size_t blockSize);
  std::shared_ptr<AudioWriter> forceRotateWriter(RecordingCopy& copy, FailureReport report = FailureReport::log);
  std::shared_ptr<AudioWriter> installRotated(RecordingCopy& copy, std::shared_ptr<AudioWriter> next,
                                              const std::filesystem::path& path);
  void failRotation(RecordingCopy& copy, const std::string& status);
  bool switchedLiveMeanwhile(const RecordingCopy& copy) const;
  // Sync points (track_recorder_sync_points.cpp).
  void afterWrite(RecordingCopy& copy, const std::shared_ptr<AudioWriter>& writer);
  void fsyncIfNeeded(RecordingCopy& copy, const std::shared_ptr<AudioWriter>& writer);
  void reportSyncFailure(RecordingCopy& copy, const std::exception& error, const std::shared_ptr<AudioWriter>& writer,
                         const AudioWriter* waiting = nullptr);
  void settleFlushes(const AudioWriter* waiting = nullptr);
  void settleFlushesBeforeFailure(const std::shared_ptr<AudioWriter>& failed);
  void reportWriteError(RecordingCopy& copy, const std::exception& error, const std::shared_ptr<AudioWriter>& writer,
                        std::size_t lostSamples);
  void reportTakeFault(const std::string& sentence) const;
  // Tells the track `sentence` of `copy`, joined with what it was last told
  // of the other copy, so that a failure of both says both.
  void tell(RecordingCopy& copy, std::string sentence);
  std::optional<std::string> takeSentence() const;
  void reportLostSamples(std::uint64_t samples) const;
  void endFailureResumed(RecordingCopy& copy);
  std::string secondsOfAudio(std::uint64_t samples) const;
  // What the copy may still read before `limit` (TakeEnd::kNone: no limit).
  std::uint64_t readableBefore(const RecordingCopy& copy, std::uint64_t limit) const;
  // Whether `available` samples reach the take's known end.
  bool holdsTheRestOfTheTake(const RecordingCopy& copy, std::uint64_t available) const;
  bool reachedEnd(const RecordingCopy& copy) const;
  void drainConsumer(RecordingCopy& copy);
  void handleOverrun(RecordingCopy& copy);
  void reportThreadFailure(const std::string& reason);

  // Live secondary toggle (track_recorder_secondary.cpp).
  struct Settled {
    SecondaryToggleResult answer;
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
  boost::asio::awaitable<SecondaryToggleResult> enableSecondary(AudioFileFormat format, std::filesystem::path path);
  bool publishSecondary(const std::shared_ptr<AudioWriter>& writer);
  void publishFailedSecondary(const std::string& sentence);
  SecondaryToggleResult copyRefused(const std::string& sentence) const;
  SecondaryToggleResult refuseCopyLocked(const std::string& reason);
  boost::asio::awaitable<bool> closeSecondary(std::shared_ptr<AudioWriter> writer);
  void reportMissingCopy(const Track& track);

  // Paths (track_recorder_paths.cpp).
  std::optional<std::string> renderName(const Track& track, AudioFileFormat format) const;

  render::RingBufferSPMC* ring() const { return ringBuffer_->buffer; }

  const std::uint16_t trackId_;
  const RecordingConfig config_;
  const Ring ringBuffer_;
  RecordingCopy primary_;
  RecordingCopy secondary_;
  const FileNaming fileNaming_;
  FileCollisionLedger& collisions_;
  BlockingPool& blocking_;
  const WriterFactory writerFactory_;
  FaultHandler faultHandler_;
  RetryClock retryClock_ = [] { return std::chrono::steady_clock::now(); };

  // Guarded by lock_.
  mutable std::mutex lock_;
  std::condition_variable threadEnded_;
  bool writerThreadRunning_ = false;
  bool isStarting_ = false;
  bool finishing_ = false;   // stop is draining and closing after the thread ended
  bool abandoned_ = false;   // a stop gave up waiting; the thread finishes alone
  bool threadFailed_ = false;  // the thread ended on an error; its files wait for stop
  bool secondaryWanted_ = false;  // what the last live toggle asked for
  std::uint64_t fsyncIntervalSamples_ = kDefaultFsyncIntervalSamples;
  // Written only while no writer thread runs, so the thread reads it freely.
  std::optional<Track> recordingTrack_;

  std::mutex stopSerial_;  // one stop at a time; taken before lock_
  std::atomic<bool> stopRequested_{false};
  // The take's end: replaced only while no writer thread runs (under lock_),
  // so the thread and the drain read it freely.
  std::shared_ptr<TakeEnd> takeEnd_ = std::make_shared<TakeEnd>();
  std::mutex idleLock_;
  std::condition_variable idleCondition_;

  std::vector<float> readBuffer_;  // from a take's start to its end only
  // When the block in hand was read (retryClock_): the time from which its
  // failure, or the next try after it, counts. Writer thread only (and the
  // drain once the thread has ended).
  RecordingCopy::TimePoint blockReadAt_{};
  // Writer thread only: the disk thread of its loop, none outside the loop
  // (the drain at stop syncs on its own thread).
  RecorderDiskThread* disk_ = nullptr;
};

}  // namespace zx4
