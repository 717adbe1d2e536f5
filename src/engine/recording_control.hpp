#pragma once
// The engine's recording control: the recording coordinator (built on first
// use, rebuilt for a new rate or new settings, torn down on the blocking
// pool), the per-track turns every recording operation runs in, the
// back-off of failed automatic starts, the ledger of substitute file names, and the lock under which this
// engine's coordinators publish rings into the render slots.
//
// One part of the engine, on the control strand like the rest of it. It
// holds the render state and the blocking pool, not the engine; what a
// coordinator is built from (rate, settings, convention) is handed in.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/runtime/runtime.hpp"
#include "common/time/time_provider.hpp"
#include "engine/auto_start_backoff.hpp"
#include "engine/track_recording_queue.hpp"
#include "naming/file_collision_ledger.hpp"
#include "naming/location_convention.hpp"
#include "render/render_state_wrapper.hpp"
#include "settings/audio_file_format.hpp"
#include "settings/global_settings.hpp"

namespace zx4 {

class AudioWriter;
class RecordingCoordinator;
struct RecordingStats;

class RecordingControl {
 public:
  template <typename T>
  using Awaitable = boost::asio::awaitable<T>;
  // Makes the writer of one file (TrackRecorder::WriterFactory); none makes
  // WAV writers.
  using WriterFactory = std::function<std::shared_ptr<AudioWriter>(AudioFileFormat)>;

  // `renderState` must outlive the part (the engine declares it first);
  // file names read `clock`.
  RecordingControl(ControlExecutor control, BlockingPool& blocking, render::RenderStateWrapper& renderState,
                   std::shared_ptr<const TimeProvider> clock, WriterFactory writerFactory = {});
  ~RecordingControl();
  RecordingControl(const RecordingControl&) = delete;
  RecordingControl& operator=(const RecordingControl&) = delete;

  // The coordinator for files at `sampleRate`: one built at another rate is
  // rebuilt once nothing records through it (its teardown keeps `owner`
  // alive). Built from `settings` and `convention` when there is none.
  std::shared_ptr<RecordingCoordinator> coordinatorFor(double sampleRate, const RecordingSettings& settings,
                                                       const LocationConvention& convention,
                                                       std::shared_ptr<const void> owner);
  const std::shared_ptr<RecordingCoordinator>& coordinator() const { return coordinator_; }
  std::optional<RecordingStats> stats() const;

  // Stops the track's recorder on the blocking pool; nothing without a coordinator.
  Awaitable<void> stopRecorder(std::uint16_t trackId);
  // Stops the track's recorder and hands back its ring on the blocking pool
  // (the track stays registered), then gives the freed memory back to the
  // system.
  Awaitable<void> releaseRecorder(std::uint16_t trackId);
  // Stops every recorder; returns how many were recording.
  Awaitable<int> stopAll();
  // Waits for the queued operations, then stops every recorder; a failure is
  // logged. Returns how many were recording.
  Awaitable<int> closeAll();

  // Takes the coordinator away (it is built again on next use) and ends the
  // automatic-start waits: the settings that made it are changing, so what
  // made those starts fail may be mended.
  std::shared_ptr<RecordingCoordinator> drop(const char* message);
  // Stops every recorder and withdraws every ring on the blocking pool; the
  // last hold on the coordinator goes there too.
  Awaitable<void> tearDown(std::shared_ptr<RecordingCoordinator> coordinator);
  // The same teardown as a task of its own, which keeps `owner` alive.
  void tearDownLater(std::shared_ptr<RecordingCoordinator> coordinator, std::shared_ptr<const void> owner);

  // Used by the coordinators built from now on.
  void setWriterFactory(WriterFactory factory) { writerFactory_ = std::move(factory); }
  // Runs on the control strand with a recorder's fault (TrackRecorder::
  // FaultHandler), posted there from the thread that met it. A fault posted
  // before a stop returned is handled before the stop's caller resumes.
  using FaultSink = std::function<void(std::uint16_t trackId, const std::string& sentence)>;
  void setFaultSink(FaultSink sink) { faultSink_ = std::move(sink); }

  TrackRecordingQueue& queue() { return queue_; }
  AutoStartBackoff& autoStartBackoff() { return autoStartBackoff_; }
  FileCollisionLedger& fileCollisions() { return fileCollisions_; }
  const FileCollisionLedger& fileCollisions() const { return fileCollisions_; }

 private:
  ControlExecutor control_;
  BlockingPool& blocking_;
  render::RenderStateWrapper& renderState_;
  std::shared_ptr<const TimeProvider> clock_;
  WriterFactory writerFactory_;
  FaultSink faultSink_;

  // Stops whose thread has not yet ended, shared with those threads.
  std::shared_ptr<std::atomic<int>> stopsInFlight_ = std::make_shared<std::atomic<int>>(0);
  Awaitable<void> stopOnItsOwnThread(std::uint16_t trackId, std::function<void(RecordingCoordinator&)> stop);

  TrackRecordingQueue queue_;
  AutoStartBackoff autoStartBackoff_;
  // Both outlive the coordinator, whose recorders use them.
  FileCollisionLedger fileCollisions_;
  std::mutex slotPublication_;
  // Declared last so that it goes first: its release withdraws its rings
  // from the render slots.
  std::shared_ptr<RecordingCoordinator> coordinator_;
};

}  // namespace zx4
