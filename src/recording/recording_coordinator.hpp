#pragma once
// The one object through which the engine manages its track recorders: for
// each prepared track it owns a TrackRecorder and the ring that feeds it, and
// publishes that ring in the track's render slot so that the audio thread
// writes the track's samples into it.
//
// A lock-guarded class, not an actor: the engine calls it from the control
// strand, and from the blocking pool for everything that stops a recorder
// (a stop joins a writer thread and closes files). Its lock guards the map,
// the summary state and the stored split and fsync settings; it is taken
// before any recorder's lock, never while holding one, never across an
// await, and never across a recorder's stop, so a caller on the control
// strand never waits behind a disk.
//
// Every ring is published and withdrawn under one process-wide lock and only
// withdrawn while the slot still holds it, so the teardown of an old
// coordinator never detaches the ring a newer one published for the same
// track. A withdrawn ring is released through the render core's retirement,
// which frees it only once no callback can still be writing it.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "naming/file_naming.hpp"
#include "recording/recording_config.hpp"
#include "recording/track_recorder.hpp"
#include "render/render_state_wrapper.hpp"
#include "render/ring_buffer.hpp"
#include "tracks/track.hpp"

namespace zx4 {

class BlockingPool;
class FileCollisionLedger;

// A summary of all recorders, kept for inspection only.
enum class RecordingState { idle, armed, recording, stopping };

struct RecordingStats {
  int activeRecorders = 0;     // recorders in the map
  int recordingRecorders = 0;  // of those, the ones recording
  std::uint64_t totalSamplesWritten = 0;  // over every primary file of the takes in progress
  std::int64_t totalOverruns = 0;         // primary plus secondary
  friend bool operator==(const RecordingStats&, const RecordingStats&) = default;
};

class RecordingCoordinator {
 public:
  static constexpr double kMinimumFsyncSeconds = 5.0;
  static constexpr double kMaximumFsyncSeconds = 60.0;
  // Besides the preroll, a track's ring holds this much more: the time
  // from a gate opening to its take's start (the attack, the heartbeat's
  // poll, a stop before it and the opening of the files), so the take can
  // still begin where the opening began.
  static constexpr float kStartAllowanceSeconds = 2.0f;

  // What the recorders are made with besides their configuration.
  struct Services {
    BlockingPool& blocking;
    FileCollisionLedger& collisions;
    // Shared by every coordinator of one render state: publishing and
    // withdrawing a track's ring ("does the slot still hold my ring", then
    // clear it) is one step with respect to a newer coordinator's publication.
    std::mutex& slotPublication;
    TrackRecorder::WriterFactory writerFactory = {};  // the default writes WAV files
    TrackRecorder::FaultHandler onFault = {};  // given to every recorder made
  };

  // `renderState` must outlive the coordinator. The fsync interval is
  // clamped to 5-60 s.
  RecordingCoordinator(RecordingConfig config, render::RenderStateWrapper& renderState,
                       FileNaming fileNaming, std::optional<std::uint64_t> primarySplitSizeMB,
                       std::optional<std::uint64_t> secondarySplitSizeMB,
                       double fsyncIntervalSeconds, Services services);
  // Stops and removes every recorder it still holds (blocking).
  ~RecordingCoordinator();
  RecordingCoordinator(const RecordingCoordinator&) = delete;
  RecordingCoordinator& operator=(const RecordingCoordinator&) = delete;

  // Creates the track's recorder and ring once; a second call changes
  // nothing. Throws RecordingCoordinatorError::ringBufferCreationFailed or
  // what the recorder's creation throws.
  void prepareRecorder(const Track& track);
  // Prepares if needed, then starts the recorder; errors propagate and the
  // recorder stays prepared. With a `startPosition` (a ring position where a
  // gate opening began) the take begins there, as far as the ring still
  // holds it; without one it begins when its files are open. It ends where
  // `end` says once that is known (TrackRecorder::start).
  boost::asio::awaitable<void> startRecording(Track track,
                                              std::optional<std::uint64_t> startPosition = std::nullopt,
                                              std::shared_ptr<TakeEnd> end = {});

  // The calls below that stop a recorder block until its writer thread has
  // ended and its files are closed: run them on the blocking pool.
  // Stops the track's recorder and keeps it (and its ring) for a later start.
  void stopRecording(std::uint16_t trackId);
  void stopAll();
  // Every take in progress ends where its ring is now (or earlier, where
  // its gate closed), whenever its stop comes (a stop of all asked in one
  // buffer ends all takes in it). Does not block.
  void endTakesNow();
  // Stops the track's recorder and hands back its ring and everything the
  // take held, keeping the track registered: it still counts as having a
  // recorder, and its next prepare makes the recorder and ring again (an
  // idle track).
  void releaseRecorder(std::uint16_t trackId);
  // Stops one recorder, withdraws its ring and ends the registration (a
  // deleted track).
  void removeRecorder(std::uint16_t trackId);
  void removeAll();

  RecordingStats getStats() const;
  // Registered, whether its recorder is made or was released.
  bool hasRecorder(std::uint16_t trackId) const;
  // None for a track that is not registered or whose recorder was released.
  std::shared_ptr<TrackRecorder> recorder(std::uint16_t trackId) const;
  RecordingState state() const;

  void applyNewSplitSizes(std::optional<std::uint64_t> primaryMB,
                          std::optional<std::uint64_t> secondaryMB);
  void applyNewFsyncInterval(double seconds);
  // Switches a recording track's secondary copy live (see
  // TrackRecorder::setSecondaryEnabled); done when the track has no
  // recorder: its flag then takes effect at its next start.
  boost::asio::awaitable<SecondaryToggleResult> setSecondaryEnabled(std::uint16_t trackId, bool enabled);

  const RecordingConfig& config() const { return config_; }
  std::optional<std::uint64_t> primarySplitSizeMB() const;
  std::optional<std::uint64_t> secondarySplitSizeMB() const;
  double fsyncIntervalSeconds() const;

  static double clampedFsyncSeconds(double seconds);

 private:
  // Both are null for a released registration.
  struct RecorderInfo {
    std::shared_ptr<TrackRecorder> recorder;
    std::shared_ptr<render::RingBuffer> ringBuffer;
  };
  using Recorders = std::map<std::uint16_t, RecorderInfo>;

  std::shared_ptr<render::RingBuffer> makeRing(std::uint16_t trackId) const;
  std::uint64_t fsyncIntervalSamplesLocked(const TrackRecorder& recorder) const;
  std::shared_ptr<TrackRecorder> find(std::uint16_t trackId) const;
  Recorders snapshot() const;  // made recorders only
  // Takes the track's recorder and ring out of the map and withdraws the
  // ring; none when it has no made recorder. Lock held.
  RecorderInfo takeOutLocked(Recorders::iterator entry);
  enum class Registration { kept, ended };
  bool takeOutAndStop(std::uint16_t trackId, Registration registration);
  void publishRing(std::uint16_t trackId, const render::RingBuffer& ring);
  void withdrawRing(std::uint16_t trackId, const render::RingBuffer& ring);
  void updateStateInternal();  // lock held
  void logCreation() const;

  const RecordingConfig config_;
  render::RenderStateWrapper& renderState_;
  const FileNaming fileNaming_;
  Services services_;

  mutable std::mutex lock_;
  Recorders recorders_;
  RecordingState state_ = RecordingState::idle;
  std::optional<std::uint64_t> primarySplitSizeMB_;
  std::optional<std::uint64_t> secondarySplitSizeMB_;
  double fsyncIntervalSeconds_;
};

}  // namespace zx4
