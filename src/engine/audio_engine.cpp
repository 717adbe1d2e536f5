/*
 * Builds the engine with its stores and parts, releases the output unit at the end, and holds the
 * small entry points for callbacks, permission and monitoring. create is the way in: it constructs
 * the engine and then connects the recording fault sink, which needs a shared_ptr to the finished
 * object. Stores the caller leaves out are built on the runtime's blocking executor. The notify
 * methods await callbacks that may be unset, while the monitoring switch lives in the render
 * state.
 */
#include "engine/audio_engine.hpp"

#include "buses/bus_store.hpp"
#include "common/logging/log.hpp"
#include "common/time/time_provider.hpp"
#include "engine/health/engine_heartbeat.hpp"
#include "naming/location_store.hpp"
#include "platform/microphone_permission.hpp"
#include "render/render_settings.hpp"
#include "settings/audio_config_store.hpp"
#include "settings/global_settings_store.hpp"
#include "settings/hw_label_store.hpp"
#include "settings/settings_store.hpp"

namespace zx4 {

namespace {

// Keeps a store the caller passed in, so it can be shared with other code, and builds one only for
// a null pointer. The arguments are taken by lvalue reference and are not used when a store was
// given.
template <typename Store, typename... Arguments>
std::shared_ptr<Store> orDefault(std::shared_ptr<Store> given, Arguments&... arguments) {
  if (given) return given;
  return std::make_shared<Store>(arguments...);
}

}  // namespace

std::shared_ptr<AudioEngine> AudioEngine::create(Runtime& runtime, std::shared_ptr<platform::AudioHardware> hardware,
                                                 Stores stores, std::shared_ptr<const TimeProvider> clock) {
  auto engine = std::make_shared<AudioEngine>(ConstructionKey{}, runtime, std::move(hardware), std::move(stores),
                                              std::move(clock));
  // The sink holds a weak pointer because the engine owns `recording_`: a shared one would make
  // the engine keep itself alive. It is set here because no weak pointer to the engine can be had
  // inside its constructor.
  engine->recording_.setFaultSink([weak = std::weak_ptr(engine)](std::uint16_t id, const std::string& sentence) {
    // Locking keeps the engine alive for the length of the call; once the engine is gone, a late
    // fault is dropped.
    if (const auto self = weak.lock()) self->trackConditions_.noteTakeFault(id, sentence, self);
  });
  return engine;
}

AudioEngine::AudioEngine(ConstructionKey, Runtime& runtime, std::shared_ptr<platform::AudioHardware> hardware,
                         Stores stores, std::shared_ptr<const TimeProvider> clock)
    : runtime_(runtime),
      control_(runtime.control()),
      clock_(clock ? std::move(clock) : std::make_shared<CorrectedClock>()),
      hardware_(std::move(hardware)),
      settingsStore_(orDefault(std::move(stores.settings), runtime.blocking())),
      audioConfigStore_(orDefault(std::move(stores.audioConfig), runtime.blocking())),
      globalSettingsStore_(orDefault(std::move(stores.globalSettings), runtime.blocking())),
      busStore_(orDefault(std::move(stores.buses), runtime.blocking())),
      hwLabelStore_(orDefault(std::move(stores.hwLabels), runtime.blocking())),
      locationStore_(orDefault(std::move(stores.locations), runtime.blocking())),
      locationConvention_(LocationConvention::defaultConvention()),
      processCPUSampler_(ProcessCPUSampler::forProcess()),
      busSync_(std::make_shared<BusSync>(control_, renderState_, busStore_, hwLabelStore_)),
      gateTakes_(trackTable_, renderState_, recording_, trackConditions_,
                 [this](std::uint16_t id, std::optional<std::uint64_t> startPosition,
                        std::shared_ptr<TakeEnd> end) -> Awaitable<void> {
                   // Captures the bare `this`, so the callback may run only while the engine
                   // exists. `gateTakes_` being a member ties the two lifetimes together.
                   co_await startGateTake(id, startPosition, std::move(end));
                 }) {}

// Before any member goes: nothing may reach the hardware after the engine.
AudioEngine::~AudioEngine() { outputUnitControl_->release(); }

// The result says whether the caller may go on, not whether access was granted: an undecided
// status also gives true, because the answer arrives later through the callback.
AudioEngine::Awaitable<bool> AudioEngine::requestMicrophonePermission() {
  using platform::CaptureAuthorization;
  switch (platform::MicrophonePermission::authorizationStatus()) {
    case CaptureAuthorization::notDetermined:
      Log::audio().info("Asking for audio capture access (fire-and-forget, the answer is not awaited)");
      // The callback captures nothing of the engine, so it may run after the engine is destroyed.
      platform::MicrophonePermission::requestAccess([](bool granted) {
        Log::audio().info("Audio capture access answer received", {{"granted", granted}});
      });
      co_return true;
    case CaptureAuthorization::restricted:
    case CaptureAuthorization::denied:
      Log::audio().warning("Microphone permission denied or restricted");
      co_return false;
    case CaptureAuthorization::authorized:
      Log::audio().debug("Microphone permission: authorized");
      co_return true;
  }
  // Reached only if the status holds a value outside the listed cases; that counts as no
  // permission.
  co_return false;
}

// Does nothing while no callback is set; otherwise the caller resumes only after the callback has
// finished.
AudioEngine::Awaitable<void> AudioEngine::notifySaveState(bool saving) {
  if (onSaveStateChange_) co_await onSaveStateChange_(saving);
}

AudioEngine::Awaitable<void> AudioEngine::notifySelfStop(EngineStopReason reason) {
  if (onSelfStop_) co_await onSelfStop_(reason);
}

void AudioEngine::setClockAdvisoryCallback(ClockAdvisoryAnnouncer::Callback callback) {
  clockAdvisories_.setCallback(std::move(callback));
}

void AudioEngine::setActivityCallback(ActivityAnnouncer::Callback callback) {
  activity_.setCallback(std::move(callback));
}

bool AudioEngine::monitoringEnabled() const {
  // Read from the render state itself, so there is no second copy here that could drift from it.
  return render::RenderState_monitoringEnabled(renderState_.state());
}

void AudioEngine::setMonitoringEnabled(bool enabled) {
  // The render state changes first, and the save is only scheduled afterwards, so the switch does
  // not wait for the disk.
  render::RenderState_setMonitoringEnabled(renderState_.state(), enabled);
  Log::audio().debug("Monitoring", {{"enabled", enabled}});
  scheduleGlobalSettingsSave();
}

}  // namespace zx4
