// What the engine tells the rest of the process: the clock arrangement, the
// activity report, and the heartbeat that runs while the engine runs.

#include <vector>

#include "common/logging/log.hpp"
#include "devices/device_query_helper.hpp"
#include "engine/audio_engine.hpp"
#include "engine/health/engine_heartbeat.hpp"
#include "render/track_slots.hpp"

namespace zx4 {

AudioEngine::Awaitable<bool> AudioEngine::announceClockAdvisory(ClockAdvisory advisory) {
  co_return co_await clockAdvisories_.announce(std::move(advisory));
}

ActivityReport::Sighting AudioEngine::observeInputDevice() const {
  ActivityReport::Sighting sighting;
  if (running() && run().inputDeviceID != 0) {
    sighting.inServiceName = DeviceQueryHelper::getDeviceName(*hardware_, run().inputDeviceID);
  }
  sighting.wantedUID = wantedInputDeviceUID_;
  if (wantedInputDeviceUID_) {
    if (const auto device = DeviceQueryHelper::findDeviceByUID(*hardware_, *wantedInputDeviceUID_)) {
      sighting.wantedName = DeviceQueryHelper::getDeviceName(*hardware_, *device);
    }
  }
  return sighting;
}

AudioEngine::Awaitable<bool> AudioEngine::publishActivity() {
  if (!activity_.hasCallback()) co_return false;
  std::vector<std::uint32_t> states;
  states.reserve(trackTable_.tracks().size());
  for (const auto& [id, track] : trackTable_.tracks()) states.push_back(trackTable_.reportedStateOf(id));
  ActivityReport report;
  report.device = ActivityReport::Device(deviceSighting_);
  report.tracks = ActivityReport::Tracks::fromStates(states);
  co_return co_await activity_.publish(std::move(report));
}

AudioEngine::Awaitable<void> AudioEngine::startHeartbeat(double intervalSeconds) {
  if (heartbeat_) co_return;
  healthMonitor_.reset();
  const std::weak_ptr<AudioEngine> weakSelf = weak_from_this();
  heartbeat_ = std::make_unique<EngineHeartbeat>(control_, intervalSeconds,
                                                 [weakSelf]() -> Awaitable<void> {
                                                   if (const auto self = weakSelf.lock()) {
                                                     co_await self->beat();
                                                   }
                                                 });
  heartbeat_->start();
}

AudioEngine::Awaitable<void> AudioEngine::stopHeartbeat(EngineStopReason reason) {
  if (heartbeat_) {
    const std::unique_ptr<EngineHeartbeat> stopping = std::move(heartbeat_);
    co_await stopping->stop();
  }
  announceHealth(healthMonitor_.stop(reason));
  processCPUSampler_.clear();
}

// One heartbeat beat: the gate's recording transitions, the render core's
// bus edits that waited for a grace period, the diagnostics window, the CPU
// sample, the health verdict and the activity report.
AudioEngine::Awaitable<void> AudioEngine::beat() {
  co_await gateTakes_.checkTrackStateTransitions(shared_from_this());
  renderState_.publishPendingEdits();
  pushDiagnostics();
  processCPUSampler_.update();
  evaluateHealth();
  co_await publishActivity();
}

}  // namespace zx4
