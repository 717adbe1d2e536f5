// The engine's part of the boot: the auto-start of the process from the
// saved audio configuration, the re-arm of the tracks armed at the last
// stop, the auto-arm setting, and what the ordered shutdown asks of the
// engine's settings.
//
// Nothing starts the engine on request: changing devices means writing the
// wanted configuration and restarting the process, so the engine starts at
// most once, here: at boot, or when the JACK server the boot waited for
// comes up.

#include <boost/asio/steady_timer.hpp>

#include <algorithm>

#include "common/json/json_writer.hpp"
#include "common/logging/log.hpp"
#include "devices/audio_engine_error.hpp"
#include "devices/device_query_helper.hpp"
#include "engine/audio_engine.hpp"
#include "engine/health/engine_heartbeat.hpp"
#include "platform/audio_servers.hpp"
#include "settings/audio_config_store.hpp"

namespace zx4 {
namespace {

struct DeviceChoice {
  std::uint32_t deviceID = 0;  // 0: the system's default device of that direction
  bool missing = false;
};

// Looks a saved UID up on this machine; a missing device is logged and
// listed so that the operator picks the interface again.
DeviceChoice lookUp(platform::AudioHardware& hardware, const std::optional<std::string>& uid,
                    std::string_view direction, std::vector<std::string>& missing) {
  if (!uid) return {};
  if (const auto found = DeviceQueryHelper::findDeviceByUID(hardware, *uid)) return {*found, false};
  const bool input = direction == "input";
  Log::settings().warning(input ? "Input device not found on this machine — clearing from config"
                                 : "Output device not found on this machine — clearing from config",
                          {{"uid", *uid},
                           {"action", std::string("audio-config.") + (input ? "inputDeviceUID" : "outputDeviceUID") +
                                          " reset to nil (user must reselect)"}});
  missing.push_back(std::string(direction) + ":" + *uid);
  return {0, true};
}

// The audio server followed, when `uid` names its device and it does not
// run yet: a server is a service that starts on its own time, not a device
// unplugged.
std::optional<platform::FollowedServer> awaitedServer(platform::AudioHardware& hardware,
                                                     const std::optional<std::string>& uid) {
  if (!uid || DeviceQueryHelper::findDeviceByUID(hardware, *uid)) return std::nullopt;
  return platform::followedServerWithUID(*uid);
}

// The followed server that `config` wants, listed or not.
std::optional<platform::FollowedServer> wantedServer(const AudioConfig& config) {
  for (const auto& uid : {config.inputDeviceUID, config.outputDeviceUID}) {
    if (!uid) continue;
    if (auto server = platform::followedServerWithUID(*uid)) return server;
  }
  return std::nullopt;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string text;
  for (const auto& each : texts) text += (text.empty() ? "" : ", ") + each;
  return text;
}

void logCleaned(const std::vector<std::string>& missing) {
  Log::settings().info("Audio config cleaned (stale device UIDs removed)", {{"missing", json::textArray(missing)}});
}

void logCleanFailed(const std::string& error) {
  Log::settings().error("Failed to save cleaned audio config", {{"error", error}});
}

void logStarted(std::uint32_t input, std::uint32_t output, const AudioConfig& config) {
  Log::settings().info("Auto-start successful", {{"inputDeviceId", input},
                                                  {"outputDeviceId", output},
                                                  {"sampleRate", config.sampleRate},
                                                  {"bufferSize", config.bufferSize}});
}

void logStartFailed(const std::string& error) { Log::settings().error("Auto-start failed", {{"error", error}}); }

void logRearmSkipped(std::uint16_t id) {
  Log::audio().warning("Boot re-arm skipped: track no longer exists", {{"trackId", id}});
}

void logRearmFailed(std::uint16_t id, const std::string& error) {
  Log::audio().error("Boot re-arm failed to prepare track", {{"trackId", id}, {"error", error}});
}

void logRearmAfterDeviceLoss(std::size_t stored) {
  Log::audio().info("Tracks engaged when the device was lost are armed again, whatever auto-arm at boot says",
                    {{"tracks", stored}});
}

bool anyArmedWhenDeviceLost(const TrackTable& table, const std::vector<std::uint16_t>& ids) {
  return std::ranges::any_of(ids, [&](std::uint16_t id) {
    const auto found = table.tracks().find(id);
    return found != table.tracks().end() && found->second.armedWhenDeviceLost;
  });
}

BootArmReport::Outcome rearmOutcome(std::size_t stored, bool rearmWanted, bool engineRunning) {
  using Outcome = BootArmReport::Outcome;
  if (stored == 0) return Outcome::nothingToRestore;
  if (!rearmWanted) return Outcome::leftIdlePreferenceDisabled;
  return engineRunning ? Outcome::rearmed : Outcome::leftIdleEngineStopped;
}

}  // namespace

AudioEngine::Awaitable<AutoStartResult> AudioEngine::tryAutoStart() {
  // The store turns a missing or unreadable file into the defaults.
  AudioConfig config = co_await audioConfigStore_->load();
  RunState& run = outputUnitControl_->runState();
  if (config.sampleRate > 0) {
    run.sampleRate = config.sampleRate;
    run.wantedSampleRate = config.sampleRate;
  }
  if (config.bufferSize != 0) run.bufferSize = config.bufferSize;
  // Kept even when the device is missing, so the activity shows it missing.
  wantedInputDeviceUID_ = config.inputDeviceUID;
  if (!config.inputDeviceUID && !config.outputDeviceUID) {
    Log::settings().debug("No devices configured for auto-start");
    stopDetail_.reset();
    co_return AutoStartResult::noConfig();
  }
  auto server = awaitedServer(*hardware_, config.inputDeviceUID);
  if (!server) server = awaitedServer(*hardware_, config.outputDeviceUID);
  if (server) {
    stopDetail_ = "Waiting for " + server->description + ": the engine starts on it when the server runs.";
    co_return AutoStartResult::waitingForServer(std::move(*server));
  }

  std::vector<std::string> missing;
  const auto input = lookUp(*hardware_, config.inputDeviceUID, "input", missing);
  const auto output = lookUp(*hardware_, config.outputDeviceUID, "output", missing);
  if (!missing.empty()) {
    AudioConfig cleaned = config;
    if (input.missing) cleaned.inputDeviceUID.reset();
    if (output.missing) cleaned.outputDeviceUID.reset();
    std::optional<std::string> failure;
    try {
      co_await audioConfigStore_->save(cleaned);
    } catch (const std::exception& error) {
      failure = error.what();
    }
    if (failure) {
      logCleanFailed(*failure);
    } else {
      logCleaned(missing);
    }
    stopDetail_ = "The saved devices are not on this machine (" + joined(missing) + "): choose the interface again.";
    co_return AutoStartResult::devicesMissing(std::move(missing));
  }

  std::optional<std::string> failure;
  bool clientRefused = false;
  try {
    co_await start(input.deviceID, output.deviceID, config.sampleRate, config.bufferSize);
  } catch (const AudioEngineError& error) {
    failure = error.what();
    clientRefused = error.kind() == AudioEngineErrorCase::startFailed;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure) {
    // A start on a server is tried again, and the lifecycle logs the tries.
    auto server = wantedServer(config);
    if (!server) logStartFailed(*failure);
    stopDetail_ = *failure;
    if (server) *stopDetail_ += clientRefused ? ". The engine tries again, and starts once the server accepts it."
                                               : ". The engine tries again when the server comes back.";
    co_return AutoStartResult::startFailed(*failure, std::move(server), clientRefused && server);
  }
  logStarted(input.deviceID, output.deviceID, config);
  co_return AutoStartResult::started();
}

AudioEngine::Awaitable<BootArmReport> AudioEngine::restoreArmedTracksAtBoot(bool autoArmEnabled,
                                                                            bool engineRunning) {
  const auto ids = previouslyArmedTrackIds_;
  // The restart that recovers from a lost device disarms nothing.
  const bool rearm = autoArmEnabled || anyArmedWhenDeviceLost(trackTable_, ids);
  BootArmReport report{static_cast<int>(ids.size()), 0, rearmOutcome(ids.size(), rearm, engineRunning)};
  // A re-arm that waits for the engine is handed on by every save until a
  // process whose engine runs makes it.
  bootRearmPending_ = report.outcome == BootArmReport::Outcome::leftIdleEngineStopped;
  if (report.outcome != BootArmReport::Outcome::rearmed) co_return report;
  if (!autoArmEnabled) logRearmAfterDeviceLoss(ids.size());
  for (const auto id : ids) {
    const auto found = trackTable_.tracks().find(id);
    if (found == trackTable_.tracks().end()) {
      logRearmSkipped(id);
      continue;
    }
    // A start later than the boot (a JACK server waited for) leaves alone
    // what the operator armed or recorded meanwhile.
    if (renderStateOf(id) != TrackRecordingState::idle) continue;
    std::optional<std::string> failure;
    try {
      prepareTrackForRecording(id);
    } catch (const std::exception& error) {
      failure = error.what();
    }
    if (failure) {
      logRearmFailed(id, *failure);
      continue;
    }
    // Armed, never recording: the gate starts the recording when it opens.
    // Armed again, it waits no more: the save below drops its mark.
    found->second.trackState = TrackRecordingState::armed;
    found->second.armedWhenDeviceLost = false;
    trackTable_.writeSlot(found->second, TrackRecordingState::armed);
    ++report.rearmed;
  }
  if (report.rearmed > 0) co_await saveTracksToSettings();
  co_return report;
}

AudioEngine::Awaitable<bool> AudioEngine::refreshActivity() {
  deviceSighting_ = observeInputDevice();
  co_return co_await publishActivity();
}

AudioEngine::Awaitable<void> AudioEngine::setAutoArmOnBoot(bool enabled) {
  cachedGlobalSettings_.autoArmOnBoot = enabled;
  co_await saveGlobalSettings();
  Log::settings().info("Auto-arm at boot updated", {{"autoArmOnBoot", enabled}});
}

AudioEngine::Awaitable<void> AudioEngine::flushUnsavedSettings() {
  const auto timer = std::exchange(globalSettingsSaveTimer_, nullptr);
  // An expired timer has already handed its save over.
  if (timer && timer->expiry() > boost::asio::steady_timer::clock_type::now()) {
    timer->cancel();
    co_await saveGlobalSettings();
  }
  // After any save of the tracks under way.
  co_await saveTracksUpTo(tracksVersion_);
}

bool AudioEngine::heartbeatIsBeating() const { return heartbeat_ && heartbeat_->isBeating(); }

}  // namespace zx4
