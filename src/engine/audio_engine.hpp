#pragma once
// The engine actor: the one owner of the engine's mutable state (track table,
// devices, rate and buffer size, stores, cached global settings, the render
// state and its bus slots, the device watch, the heartbeat) and of the
// callbacks through which it tells the process that it saves, that its clock
// arrangement or activity changed, or that it stopped by itself.
//
// Everything here runs on the control strand: operations are coroutines that
// callers await there, and the state needs no lock. An operation that awaits
// another service lets other engine operations run before it resumes; each
// says where a value read before such an await is used after it. The render
// state is shared with the audio thread through its own atomics.
//
// Each section below names the file that implements it; the track table,
// the output-unit control, the bus synchronisation, the recording control
// and the gate takes are parts of their own. The routes never see this class: they use the
// faces in engine/services/, which the engine implements (tracks, status,
// output unit) or which small objects over it implement (recording,
// settings, naming).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "buses/bus_sync.hpp"
#include "common/runtime/runtime.hpp"
#include "common/runtime/serial_gate.hpp"
#include "devices/clock_advisory_announcer.hpp"
#include "engine/auto_start_result.hpp"
#include "engine/engine_configuration_contract.hpp"
#include "engine/engine_stores.hpp"
#include "engine/gate_take_control.hpp"
#include "engine/health/diagnostics_window.hpp"
#include "engine/health/engine_health_monitor.hpp"
#include "engine/health/engine_stop_reason.hpp"
#include "engine/output_unit_control.hpp"
#include "engine/recording_control.hpp"
// The faces the engine implements bring the types their operations name.
#include "engine/services/output_unit_service.hpp"
#include "engine/services/status_service.hpp"
#include "engine/services/track_service.hpp"
#include "engine/status/activity_announcer.hpp"
#include "engine/status/activity_report.hpp"
#include "engine/status/track_condition_announcer.hpp"
#include "engine/status/track_naming_announcer.hpp"
#include "naming/file_name_preview.hpp"
#include "naming/location.hpp"
#include "naming/location_convention_host.hpp"
#include "naming/location_convention_preview.hpp"
#include "render/render_state_wrapper.hpp"
#include "settings/global_settings.hpp"

namespace zx4 {

class EngineHeartbeat;
class RecordingCoordinator;
struct RecordingStats;
class TakeEnd;
class TimeProvider;
class TimeSynchronization;

namespace platform {
class AudioHardware;
class OutputUnit;
}

// The operations the engine implements for its faces are described there.
class AudioEngine : public std::enable_shared_from_this<AudioEngine>,
                    public LocationConventionHost,
                    public TrackService,
                    public StatusService,
                    public OutputUnitService {
  struct ConstructionKey {};  // only create() builds an engine

 public:
  template <typename T>
  using Awaitable = boost::asio::awaitable<T>;
  using SaveStateCallback = std::function<Awaitable<void>(bool)>;
  using SelfStopCallback = std::function<Awaitable<void>(EngineStopReason)>;
  using RunStateCallback = std::function<void()>;  // a start began, the engine runs, or a start failed
  // Hands on a track (as getTrack reports it) whose recording failure or missing input changed.
  using TrackConditionCallback = TrackConditionAnnouncer::Callback;

  using Stores = EngineStores;

  // The engine runs its devices on `hardware`. File names read `clock` (the process's
  // corrected clock); without one the engine keeps a corrected clock of its own.
  static std::shared_ptr<AudioEngine> create(Runtime& runtime, std::shared_ptr<platform::AudioHardware> hardware,
                                             Stores stores = {}, std::shared_ptr<const TimeProvider> clock = nullptr);
  AudioEngine(ConstructionKey, Runtime& runtime, std::shared_ptr<platform::AudioHardware> hardware, Stores stores,
              std::shared_ptr<const TimeProvider> clock);
  ~AudioEngine();
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // ---- Callbacks and small accessors (audio_engine.cpp).
  void setSaveStateCallback(SaveStateCallback callback) { onSaveStateChange_ = std::move(callback); }
  bool hasSaveStateCallback() const { return static_cast<bool>(onSaveStateChange_); }
  void setSelfStopCallback(SelfStopCallback callback) { onSelfStop_ = std::move(callback); }
  bool hasSelfStopCallback() const { return static_cast<bool>(onSelfStop_); }
  void setRunStateCallback(RunStateCallback callback) { onRunState_ = std::move(callback); }
  void setClockAdvisoryCallback(ClockAdvisoryAnnouncer::Callback callback);
  bool hasClockAdvisoryCallback() const { return clockAdvisories_.hasCallback(); }
  void setActivityCallback(ActivityAnnouncer::Callback callback);
  bool hasActivityCallback() const { return activity_.hasCallback(); }
  // Writes the render state's flag and schedules a debounced settings save.
  void setMonitoringEnabled(bool enabled);

  bool running() const override { return outputUnitControl_->runState().isRunning; }
  bool starting() const { return run().starting && !run().isRunning; }  // admitted, not running yet
  EngineStopReason lastStopReason() const override { return lastStopReason_; }
  platform::AudioHardware& hardware() const { return *hardware_; }

  // ---- Tracks: the track table part (track_table.hpp), engine_tracks.cpp,
  // engine_track_renumbering.cpp.
  const TrackTable& trackTable() const override { return trackTable_; }
  Awaitable<std::optional<Track>> createTrack(std::optional<std::string> location,
                                              std::optional<std::string> sublocation,
                                              std::string language) override;
  Awaitable<bool> deleteTrack(std::uint16_t id) override;
  // Clients are told whenever a track's recording failure or missing input
  // begins or ends.
  void setTrackConditionCallback(TrackConditionCallback callback) { trackConditions_.setCallback(std::move(callback)); }
  Awaitable<int> updateAllTracks(TrackSettings settings) override;
  Awaitable<std::vector<Track>> renumberTracks(std::vector<std::uint16_t> ids) override;

  // ---- Hardware inputs (engine_hw_inputs.cpp).
  Awaitable<std::pair<int, int>> assignHwInputsOneToOne() override;
  Awaitable<void> syncTrackHwInputIndices();

  // ---- Settings (engine_settings.cpp, engine_recording_settings.cpp).
  const GlobalSettings& cachedGlobalSettings() const { return cachedGlobalSettings_; }
  // The routes that own one field write it here, then await trySaveGlobalSettings().
  GlobalSettings& mutableGlobalSettings() { return cachedGlobalSettings_; }
  // The global settings' save; its failure (logged) is handed back, null when saved, not
  // thrown, so that a caller can await the undoing of its change first.
  Awaitable<std::exception_ptr> trySaveGlobalSettings();
  Awaitable<GlobalSettings> loadGlobalSettings();
  Awaitable<void> loadTracksFromSettings();
  const LocationConvention& locationConvention() const override { return locationConvention_; }
  // Throws SettingsInputError, FileNamePatternError or TrackNamingError
  // before anything changes, and the store's error after putting the
  // previous settings back.
  Awaitable<void> updateRecordingSettings(RecordingSettings settings);
  // Throws the store's error after putting the previous settings back.
  Awaitable<void> updateSyncSettings(SyncSettings settings);
  // The time service that takes the synchronisation settings.
  void setTimeSynchronization(std::shared_ptr<TimeSynchronization> target);

  // ---- Track update (engine_track_update.cpp).
  Awaitable<bool> updateTrack(std::uint16_t id, TrackSettings settings) override;

  // ---- Recording (engine_recording.cpp).
  const std::shared_ptr<RecordingCoordinator>& recordingCoordinator() const { return recording_.coordinator(); }
  std::optional<RecordingStats> recordingStats() const;
  // Makes sure the track has a recorder and ring; an unknown id is logged.
  void prepareTrackForRecording(std::uint16_t trackId);
  // Run in the track's turn (TrackRecordingQueue), stops on the blocking pool.
  // Throw RecordingCoordinatorError or the recorder's error.
  Awaitable<void> startRecording(std::uint16_t trackId);
  Awaitable<void> stopRecording(std::uint16_t trackId);
  // Stops every recorder; returns how many were recording.
  Awaitable<int> stopAllRecordings();
  // Shutdown: waits for the queued recording operations, then stops every recorder.
  Awaitable<int> closeAllRecordings();

  // ---- Naming (engine_naming.cpp).
  TrackNamingReport trackNamingReport() const override;
  // Clients are handed the report again whenever a change of the tracks,
  // the file-name pattern or the location convention changes it.
  void setTrackNamingCallback(TrackNamingAnnouncer::Callback callback);
  // An empty pattern previews the stored one (or the default).
  FileNamePreview fileNamePreview(std::string_view pattern) const;
  LocationConventionPreview locationConventionPreview(std::string_view pattern);
  // Throw what LocationConventionOperations::update and reloadRegistry throw.
  Awaitable<LocationConvention> updateLocationConvention(std::string pattern);
  Awaitable<bool> reloadLocations();
  std::vector<Track> tracksForNaming() const override;
  std::string storedFileNamePattern() const override;
  EngagedTrackCounts engagedTrackCounts() const override;
  void adoptLocationConvention(const LocationConvention& convention) override;

  // ---- The wanted configuration (engine_wanted_configuration.cpp).
  Awaitable<AudioConfig> writeDesiredAudioConfig(std::optional<std::uint32_t> inputDeviceID,
                                                 std::optional<std::uint32_t> outputDeviceID,
                                                 std::optional<double> sampleRate,
                                                 std::optional<std::uint32_t> bufferSize) override;

  // ---- Start and stop (engine_start.cpp, engine_stop.cpp), one at a time in the run turn:
  // a stop waits for a start under way; the unit's blocking calls run on the blocking pool.
  // Throws the failing step's error after rolling back to stopped.
  Awaitable<void> start(std::uint32_t inputDeviceID, std::uint32_t outputDeviceID,
                        double sampleRate, std::uint32_t bufferSize);
  Awaitable<void> stop(EngineStopReason reason);
  // Why the stopped engine does not run, in a sentence (a server waited
  // for, a start that failed; the wanted server's library not answering
  // comes first); none while it runs or when nothing was tried.
  std::optional<std::string> stopDetail() const;

  // ---- Heartbeat (engine_announcements.cpp).
  Awaitable<void> startHeartbeat(double intervalSeconds);
  Awaitable<void> stopHeartbeat(EngineStopReason reason);
  ProcessCPUSampler& processCPUSampler() override { return processCPUSampler_; }

  // ---- Snapshots of levels, status and diagnostics (status/engine_snapshots.cpp).
  MeteringSnapshot getMeteringSnapshot() override;
  EngineStatus getEngineStatus() override;
  EngineDiagnostics getDiagnostics() const override;
  render::RenderStateView renderView() const override { return render::RenderStateView(*renderState_.state()); }
  void resetPerformanceStatistics() override;
  void resetDiagnostics() override;

  // ---- Boot and shutdown (engine_boot.cpp).
  // The auto-start from the saved audio configuration; a saved device missing here is
  // cleared from it, but for a followed JACK server, which is waited for. Never throws.
  Awaitable<AutoStartResult> tryAutoStart();
  Awaitable<bool> refreshActivity() override;
  // Saves the setting; it is read at the next boot.
  Awaitable<void> setAutoArmOnBoot(bool enabled);
  // Arms again the tracks engaged at the last stop when the setting asks for it or a lost
  // device left them marked, and the engine runs; never starts a recording.
  Awaitable<BootArmReport> restoreArmedTracksAtBoot(bool autoArmEnabled, bool engineRunning);
  // Shutdown: writes a waiting global-settings save and the tracks' unsaved changes.
  Awaitable<void> flushUnsavedSettings();
  bool heartbeatIsBeating() const;

  // ---- The render state (the global settings write its meter constants)
  // and the bus synchronisation part (bus_sync.hpp), which holds it and so
  // shares the engine's lifetime.
  std::shared_ptr<BusSync> busSync() { return {shared_from_this(), busSync_.get()}; }
  render::RenderStateWrapper& renderState() { return renderState_; }
  const render::RenderStateWrapper& renderState() const { return renderState_; }

  // What the boot and the last stop report, and the recordings written
  // under a substitute name (the boot wiring sets its observer).
  LifecycleReports& lifecycleReports() override { return lifecycleReports_; }
  MachineReport machineReport() const override;
  FileCollisionLedger& fileCollisions() { return recording_.fileCollisions(); }

 private:
  // Reaches what tests read and set inside the engine (tests/support).
  friend class AudioEngineTestPeer;
  // The parts that stop the engine by themselves (device_loss.hpp, run_cycle_watch.hpp, shutdown_stop.hpp)
  // and the takes that wait for it to run (deferred_takes.hpp).
  friend struct DeviceLoss;
  friend struct ShutdownStop;
  friend struct RunCycleWatch;
  friend struct RunningBufferSize;
  friend struct DeferredTakes;

  // Permission, notices and monitoring (audio_engine.cpp).
  Awaitable<bool> requestMicrophonePermission();
  Awaitable<void> notifySaveState(bool saving);
  Awaitable<void> notifySelfStop(EngineStopReason reason);
  bool monitoringEnabled() const;

  // The run: the output-unit control part (output_unit_control.hpp). Its
  // sample rate is the device's actual rate while running; its wanted rate
  // the one the saved audio configuration keeps.
  const RunState& run() const { return outputUnitControl_->runState(); }

  // Tracks (engine_tracks.cpp).
  // Writes the whole table; a failed write is logged, never thrown. Returns
  // once a save that began after the call has finished: calls made while a
  // save is under way share the one save that follows it.
  // `namingChanged` false: no name field changed, so no naming report is made.
  Awaitable<void> saveTracksToSettings(bool namingChanged = true);
  Awaitable<bool> deleteTrackNow(std::uint16_t id);
  // Numbers the table as it now stands; saveTracksUpTo(number) returns once
  // a save holding that table has finished (a failed write is logged).
  std::uint64_t markTracksChanged() { return ++tracksVersion_; }
  Awaitable<void> saveTracksUpTo(std::uint64_t version);
  // Tells the clients what a saved change of the table changed.
  Awaitable<void> publishSavedTracks(bool namingChanged);
  std::uint32_t renderStateOf(std::uint16_t id) const { return trackTable_.renderStateOf(id); }
  EngineConfigurationState configurationState() const;

  // Hardware inputs (engine_hw_inputs.cpp).
  Awaitable<std::int16_t> resolveHwInputIndex(Track track);
  // After the tracks are restored: a stored label that is no longer an input
  // label is logged and dropped, then every slot gets its input index.
  Awaitable<void> restoreHwInputAssignments();
  // Logs that the track's input label stopped or started naming an input.
  void logHwInputCondition(std::uint16_t id) const;

  // Settings (engine_settings.cpp).
  Awaitable<void> saveGlobalSettings();
  Awaitable<void> storeGlobalSettings();  // the same save, its failure (logged) also thrown
  // One save 500 ms after the last of a burst of calls.
  void scheduleGlobalSettingsSave();
  Awaitable<void> saveAudioConfig();

  // Start and stop (engine_start.cpp, engine_stop.cpp); stopInTurn runs in the turn held.
  Awaitable<void> bringUp(std::uint32_t inputDeviceID, std::uint32_t outputDeviceID);
  Awaitable<void> startUnit(platform::OutputUnit& unit);  // on the blocking pool
  Awaitable<void> stopInTurn(EngineStopReason reason);
  void notifyRunState() const { if (onRunState_) onRunState_(); }
  Awaitable<void> clearHwConsumersIfOutputChanged(std::uint32_t outputDeviceID);

  // Naming (engine_naming.cpp).
  TrackNamingReport trackNamingReportAt(const TimeProvider& clock) const;
  Awaitable<bool> publishTrackNaming();

  // Track update (engine_track_update.cpp).
  struct SlotSettings;
  SlotSettings slotSettingsOf(const Track& track) const;
  void restoreSlot(const SlotSettings& settings);
  void checkDeclaredLocation(const Track& track, const std::vector<Location>& locations) const;
  void checkFileNameCollision(const Track& track) const;
  Awaitable<void> runRecordingTransition(std::uint16_t id, std::uint32_t from, std::uint32_t to);
  Awaitable<void> applyRecordingTransition(std::uint16_t id, std::uint32_t from, std::uint32_t to);

  // Recording (engine_recording.cpp).
  // Built on first use from the recording settings then in force.
  std::shared_ptr<RecordingCoordinator> getOrCreateRecordingCoordinator();
  // A gate take passes where it begins and the record of where it ends.
  Awaitable<void> startRecordingNow(std::uint16_t id, std::optional<std::uint64_t> startPosition = std::nullopt,
                                    std::shared_ptr<TakeEnd> end = {});
  Awaitable<void> startGateTake(std::uint16_t id, std::optional<std::uint64_t> startPosition,
                                std::shared_ptr<TakeEnd> end);
  Awaitable<void> stopRecordingNow(std::uint16_t id);

  // Clock advisory, activity and the beat (engine_announcements.cpp).
  Awaitable<bool> announceClockAdvisory(ClockAdvisory advisory);
  ActivityReport::Sighting observeInputDevice() const;
  Awaitable<bool> publishActivity();
  Awaitable<void> beat();

  // Health (health/engine_beat.cpp).
  // Judges one reading of the running engine and logs a move into red or
  // back to green.
  void evaluateHealth();
  void pushDiagnostics();
  void announceHealth(std::optional<EngineHealthMonitor::Transition> transition);

  Runtime& runtime_;
  ControlExecutor control_;
  // The corrected clock file names read.
  std::shared_ptr<const TimeProvider> clock_;
  // Declared before every part that reaches it, so it outlives them.
  std::shared_ptr<platform::AudioHardware> hardware_;

  render::RenderStateWrapper renderState_;
  std::shared_ptr<OutputUnitControl> outputUnitControl_ =
      std::make_shared<OutputUnitControl>(control_, renderState_, hardware_);

  std::shared_ptr<SettingsStore> settingsStore_;
  std::shared_ptr<AudioConfigStore> audioConfigStore_;
  std::shared_ptr<GlobalSettingsStore> globalSettingsStore_;
  std::shared_ptr<BusStore> busStore_;
  std::shared_ptr<HWLabelStore> hwLabelStore_;
  std::shared_ptr<LocationStore> locationStore_;
  TrackTable trackTable_{renderState_, hwLabelStore_};
  LifecycleReports lifecycleReports_;

  LocationConvention locationConvention_;
  GlobalSettings cachedGlobalSettings_;
  std::shared_ptr<boost::asio::steady_timer> globalSettingsSaveTimer_;
  SaveStateCallback onSaveStateChange_;
  SelfStopCallback onSelfStop_;
  RunStateCallback onRunState_;
  SerialGate runTurns_;  // starts, stops and the run cycle watch's new client
  std::vector<std::uint16_t> previouslyArmedTrackIds_;
  bool bootRearmPending_ = false;  // saves write those tracks armed (engine_tracks.cpp)
  // Track-table saves (engine_tracks.cpp): each request numbers the table
  // as it then stands; a save writes the newest table and notes its number.
  std::uint64_t tracksVersion_ = 0;
  std::uint64_t tracksSavedVersion_ = 0;
  SerialGate tracksSaveTurns_;

  EngineStopReason lastStopReason_ = EngineStopReason::requested;
  std::optional<std::string> stopDetail_;
  ClockAdvisoryAnnouncer clockAdvisories_;
  std::optional<std::string> wantedInputDeviceUID_;
  ActivityReport::Sighting deviceSighting_;
  ActivityAnnouncer activity_;
  TrackNamingAnnouncer trackNaming_;
  TrackConditionAnnouncer trackConditions_{control_, trackTable_};

  std::unique_ptr<EngineHeartbeat> heartbeat_;
  EngineHealthMonitor healthMonitor_;
  DiagnosticsWindow diagnosticsWindow_;
  ProcessCPUSampler processCPUSampler_;

  std::shared_ptr<BusSync> busSync_;
  std::shared_ptr<TimeSynchronization> timeSynchronization_;
  // Declared after the render state so that it goes first: the release of
  // its coordinator withdraws its rings from the render slots.
  RecordingControl recording_{control_, runtime_.blocking(), renderState_, clock_};
  GateTakeControl gateTakes_;
};

}  // namespace zx4
