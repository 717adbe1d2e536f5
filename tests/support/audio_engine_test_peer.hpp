#pragma once
// What tests read and set inside an engine that no service needs: the
// engine names this class its friend, so these stay off its public surface.
// Like the engine itself, use it on the control strand.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/audio_engine.hpp"
#include "engine/device_loss.hpp"
#include "render/render_settings.hpp"

namespace zx4 {

class AudioEngineTestPeer {
 public:
  explicit AudioEngineTestPeer(AudioEngine& engine) : engine_(engine) {}

  // ---- The run, as the output-unit control part keeps it.
  std::uint32_t samplesProcessed() const { return render::RenderState_samplesProcessed(engine_.renderState_.state()); }
  double currentSampleRate() const { return engine_.run().sampleRate; }
  std::uint32_t currentBufferSize() const { return engine_.run().bufferSize; }
  const DeviceWatchState& deviceWatch() const { return engine_.outputUnitControl_->deviceWatch(); }
  // Counts starts that reached the device watch.
  std::uint64_t currentRun() const { return engine_.outputUnitControl_->currentRun(); }
  std::uint32_t watchedDeviceID() const { return engine_.outputUnitControl_->watchedDeviceID(); }
  AggregateDeviceManager& aggregateManager() const { return engine_.outputUnitControl_->aggregateManager(); }
  platform::OutputUnit* outputUnit() const { return engine_.outputUnitControl_->unit(); }
  // The device watch's notice that `deviceID` died during `run`.
  AudioEngine::Awaitable<void> handleDeviceLoss(std::uint32_t deviceID, std::uint64_t run) const {
    return DeviceLoss::handle(engine_, deviceID, run);
  }

  // ---- What starts, stops and boots leave behind.
  EngineStopReason lastStopReason() const { return engine_.lastStopReason_; }
  TrackTable& trackTable() const { return engine_.trackTable_; }
  const ClockAdvisory& announcedClockAdvisory() const { return engine_.clockAdvisories_.announced(); }
  const std::optional<std::string>& wantedInputDeviceUID() const { return engine_.wantedInputDeviceUID_; }
  const std::vector<std::uint16_t>& previouslyArmedTrackIds() const { return engine_.previouslyArmedTrackIds_; }

  // ---- Health, as the heartbeat judges it.
  bool hasHeartbeat() const { return engine_.heartbeat_ != nullptr; }
  const EngineHealthMonitor& healthMonitor() const { return engine_.healthMonitor_; }
  // The statistics and diagnostics resets clear it.
  DiagnosticsWindow& diagnosticsWindow() const { return engine_.diagnosticsWindow_; }

  // ---- Operations the engine runs on its own, called directly.
  bool monitoringEnabled() const { return engine_.monitoringEnabled(); }
  AudioEngine::Awaitable<std::int16_t> resolveHwInputIndex(Track track) const {
    return engine_.resolveHwInputIndex(std::move(track));
  }
  AudioEngine::Awaitable<void> saveGlobalSettings() const { return engine_.saveGlobalSettings(); }
  AudioEngine::Awaitable<void> storeGlobalSettings() const { return engine_.storeGlobalSettings(); }
  // The heartbeat's poll of the gate's flags.
  AudioEngine::Awaitable<void> checkTrackStateTransitions() const {
    return engine_.gateTakes_.checkTrackStateTransitions(engine_.shared_from_this());
  }
  // What the poll does with the gate events a test took of the track.
  void takeGateEvents(std::uint16_t id, const render::GateOpening& opening, const render::GateClosing& closing) const {
    engine_.gateTakes_.takeEvents(id, opening, closing, engine_.shared_from_this());
  }
  // Resumes once no recording operation is queued or running.
  AudioEngine::Awaitable<void> recordingOperationsSettled() const { return engine_.recording_.queue().settled(); }
  // The line each track's starts and stops wait in (tests hold it up).
  TrackRecordingQueue& recordingQueue() const { return engine_.recording_.queue(); }
  // How failed automatic starts wait before the next try.
  AutoStartBackoff& autoStartBackoff() const { return engine_.recording_.autoStartBackoff(); }

  // Makes the writer of each recording file from the next coordinator on
  // (tests wrap the WAV writer); none makes WAV writers.
  void setRecordingWriterFactory(RecordingControl::WriterFactory factory) const {
    engine_.recording_.setWriterFactory(std::move(factory));
  }

  // ---- The engine's stores.
  const std::shared_ptr<AudioConfigStore>& audioConfigStore() const { return engine_.audioConfigStore_; }
  const std::shared_ptr<GlobalSettingsStore>& globalSettingsStore() const { return engine_.globalSettingsStore_; }
  const std::shared_ptr<BusStore>& busStore() const { return engine_.busStore_; }
  const std::shared_ptr<HWLabelStore>& hwLabelStore() const { return engine_.hwLabelStore_; }
  const std::shared_ptr<LocationStore>& locationStore() const { return engine_.locationStore_; }

 private:
  AudioEngine& engine_;
};

}  // namespace zx4
