// The engine's working copy of the global settings, the restore of the track
// table at boot and the record of the devices in use after each start.

#include <chrono>
#include <string>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/logging/log.hpp"
#include "devices/device_query_helper.hpp"
#include "engine/audio_engine.hpp"
#include "engine/gate_times.hpp"
#include "engine/global_setting_updates.hpp"
#include "render/render_settings.hpp"
#include "render/track_slot.hpp"
#include "render/track_slots.hpp"
#include "settings/audio_config_store.hpp"
#include "settings/global_settings_store.hpp"
#include "settings/persisted_track.hpp"
#include "settings/settings_store.hpp"

namespace zx4 {

namespace {

// Settings changed in a burst (a dragged fader) are written once.
constexpr std::chrono::milliseconds kGlobalSettingsSaveDebounce{500};

void applyToRenderState(const GlobalSettings& settings, render::RenderState* state) {
  render::RenderState_setMonitoringEnabled(state, settings.monitoringEnabled);
  render::RenderState_setMeterConstants(state, meterConstantsOf(settings));
}

std::string uidText(const std::optional<std::string>& uid) { return uid.value_or("nil"); }

std::optional<std::string> uidOf(platform::AudioHardware& hardware, std::uint32_t deviceID) {
  if (deviceID == 0) return std::nullopt;
  return DeviceQueryHelper::getDeviceUID(hardware, deviceID);
}

}  // namespace

AudioEngine::Awaitable<void> AudioEngine::saveGlobalSettings() {
  try {
    co_await storeGlobalSettings();
  } catch (const std::exception&) {
    // Logged by storeGlobalSettings; these callers go on regardless.
  }
}

AudioEngine::Awaitable<void> AudioEngine::storeGlobalSettings() {
  cachedGlobalSettings_.monitoringEnabled = monitoringEnabled();
  // The copy taken now is written, whatever changes while this awaits.
  const GlobalSettings value = cachedGlobalSettings_;
  co_await notifySaveState(true);
  std::exception_ptr failure;
  try {
    co_await globalSettingsStore_->save(value);
  } catch (const std::exception& error) {
    Log::settings().error("Failed to save global settings", {{"error", error.what()}});
    failure = std::current_exception();
  }
  co_await notifySaveState(false);
  if (failure) std::rethrow_exception(failure);
}

AudioEngine::Awaitable<std::exception_ptr> AudioEngine::trySaveGlobalSettings() {
  try {
    co_await storeGlobalSettings();
  } catch (const std::exception&) {
    co_return std::current_exception();
  }
  co_return nullptr;
}

AudioEngine::Awaitable<GlobalSettings> AudioEngine::loadGlobalSettings() {
  const GlobalSettings loaded = co_await globalSettingsStore_->load();
  cachedGlobalSettings_ = loaded;
  applyToRenderState(loaded, renderState_.state());
  const int tracksUpdated = co_await updateAllTracks(gateTimesOf(loaded.recording));
  Log::settings().info("Loaded global settings",
                       {{"monitoring", loaded.monitoringEnabled},
                        {"ppmIntegration", loaded.metering.ppmIntegrationTimeMs},
                        {"ppmRelease", loaded.metering.ppmReleaseTimeMs},
                        {"attackTimeMs", loaded.recording.attackTimeMs},
                        {"releaseTimeMs", loaded.recording.releaseTimeMs},
                        {"tracksUpdated", tracksUpdated}});
  co_return loaded;
}

void AudioEngine::scheduleGlobalSettingsSave() {
  if (globalSettingsSaveTimer_) globalSettingsSaveTimer_->cancel();
  auto timer = std::make_shared<boost::asio::steady_timer>(
      control_, kGlobalSettingsSaveDebounce);
  globalSettingsSaveTimer_ = timer;
  std::weak_ptr<AudioEngine> weakSelf = weak_from_this();
  spawnDetached(
      control_,
      [weakSelf, timer]() -> Awaitable<void> {
        boost::system::error_code cancelled;
        co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, cancelled));
        const auto self = weakSelf.lock();
        // A newer schedule replaced this one even if the wait had already ended.
        if (cancelled || !self || self->globalSettingsSaveTimer_ != timer) co_return;
        co_await self->saveGlobalSettings();
      },
      "global settings save");
}

AudioEngine::Awaitable<void> AudioEngine::loadTracksFromSettings() {
  const std::vector<PersistedTrack> stored = co_await settingsStore_->loadTracks();
  previouslyArmedTrackIds_.clear();
  for (const auto& record : stored) {
    const auto slot = TrackSlot::fromTrackId(record.id);
    const bool claimed = slot && render::Track_createWithId(renderState_.bookkeeping(), slot->index());
    if (!claimed) {
      Log::audio().warning("Failed to restore track: ID already in use or invalid",
                           {{"id", record.id}});
      continue;
    }
    // A marked track still waits to be armed again, whatever state a boot
    // that could not arm it saved; it keeps its mark until it is armed or
    // the operator sets its state.
    if (record.trackState != TrackRecordingState::idle || record.armedWhenDeviceLost) {
      previouslyArmedTrackIds_.push_back(record.id);
    }
    Track track = restoredTrack(record);
    track.trackState = TrackRecordingState::idle;
    trackTable_.add(track, trackGateTimesOf(cachedGlobalSettings_.recording));
    trackTable_.writeSlot(track, TrackRecordingState::idle);
    Log::audio().info("Track restored (IDLE)",
                      {{"id", track.id},
                       {"location", locationConvention_.contract(track.location, track.sublocation)},
                       {"language", track.language}});
  }
  // Until the boot's re-arm has decided, the engaged tracks wait for it.
  bootRearmPending_ = !previouslyArmedTrackIds_.empty();
  co_await restoreHwInputAssignments();
}

AudioEngine::Awaitable<void> AudioEngine::saveAudioConfig() {
  Log::audio().info("[saveAudioConfig] enter");
  // Everything is read before the first suspension: the stored
  // configuration is the one in force when the save began.
  const auto inputUID = uidOf(*hardware_, run().inputDeviceID);
  const auto outputUID = uidOf(*hardware_, run().outputDeviceID);
  Log::audio().info("[saveAudioConfig] UIDs resolved",
                    {{"inputUID", uidText(inputUID)}, {"outputUID", uidText(outputUID)}});
  // The rate asked for is kept; the device's actual rate is this run's only.
  const AudioConfig config{run().wantedSampleRate, run().bufferSize, inputUID, outputUID};
  wantedInputDeviceUID_ = inputUID;
  Log::audio().info("[saveAudioConfig] notifying saving=true");
  co_await notifySaveState(true);
  Log::audio().info("[saveAudioConfig] awaiting store.save");
  std::optional<std::string> failure;
  try {
    co_await audioConfigStore_->save(config);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure) {
    Log::audio().error("Failed to save audio config", {{"error", *failure}});
  } else {
    Log::audio().info("[saveAudioConfig] store.save OK");
  }
  Log::audio().info("[saveAudioConfig] notifying saving=false");
  co_await notifySaveState(false);
  Log::audio().info("[saveAudioConfig] exit");
}

}  // namespace zx4
