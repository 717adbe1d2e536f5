// The wanted audio configuration: devices, rate and buffer size that the next
// start uses. Nothing on a running engine changes; the write is refused while
// tracks are armed or recording on a running engine, for a rate or buffer
// size the wanted devices cannot run, and for two devices that cannot be
// paired.

#include <exception>
#include <string>

#include "common/logging/log.hpp"
#include "devices/audio_device_error.hpp"
#include "devices/device_query_helper.hpp"
#include "devices/wanted_configuration_admission.hpp"
#include "devices/whole_number.hpp"
#include "engine/audio_engine.hpp"
#include "settings/audio_config_store.hpp"

namespace zx4 {

namespace {

// What a requested device id does to a stored UID: none keeps it, 0 clears
// it, any other id names its device's UID.
struct UIDChoice {
  bool keep = true;
  std::optional<std::string> uid;
};

UIDChoice resolveDesiredDeviceUID(platform::AudioHardware& hardware, std::optional<std::uint32_t> deviceID) {
  if (!deviceID) return {};
  if (*deviceID == 0) return {false, std::nullopt};
  auto uid = DeviceQueryHelper::getDeviceUID(hardware, *deviceID);
  if (!uid) {
    Log::settings().warning("Wanted device has no UID on this machine", {{"deviceId", *deviceID}});
    throw AudioDeviceError::invalidDevice(*deviceID);
  }
  return {false, std::move(uid)};
}

void apply(const UIDChoice& choice, std::optional<std::string>& stored) {
  if (!choice.keep) stored = choice.uid;
}

std::string wantedUidText(const std::optional<std::string>& uid) { return uid.value_or("<none>"); }

}  // namespace

AudioEngine::Awaitable<AudioConfig> AudioEngine::writeDesiredAudioConfig(
    std::optional<std::uint32_t> inputDeviceID, std::optional<std::uint32_t> outputDeviceID,
    std::optional<double> sampleRate, std::optional<std::uint32_t> bufferSize) {
  EngineConfigurationContract::admitConfigurationWrite(configurationState());
  const UIDChoice input = resolveDesiredDeviceUID(*hardware_, inputDeviceID);
  const UIDChoice output = resolveDesiredDeviceUID(*hardware_, outputDeviceID);

  AudioConfig config{run().sampleRate, run().bufferSize, std::nullopt, std::nullopt};
  try {
    config = co_await audioConfigStore_->load();
  } catch (const std::exception&) {
    // The store answers an unreadable file with its defaults; should it fail
    // anyway, the engine's own values are the starting point.
  }
  apply(input, config.inputDeviceUID);
  apply(output, config.outputDeviceUID);
  // Checked against the devices the saved configuration will start, before
  // anything is saved: a configuration the start would refuse is refused
  // here, where the operator sees why. New devices must also run at the
  // stored rate when no other is given.
  WantedConfigurationAdmission::admitPairing(*hardware_, config.inputDeviceUID, config.outputDeviceUID);
  const bool devicesChanged = !input.keep || !output.keep;
  const std::optional<double> rateAsked = sampleRate || !devicesChanged ? sampleRate : config.sampleRate;
  WantedConfigurationAdmission::admit(
      *hardware_, rateAsked, bufferSize,
      WantedConfigurationAdmission::devicesOf(*hardware_, config.inputDeviceUID, config.outputDeviceUID));
  if (sampleRate && *sampleRate > 0) config.sampleRate = *sampleRate;
  if (bufferSize && *bufferSize != 0) config.bufferSize = *bufferSize;

  co_await notifySaveState(true);
  std::exception_ptr failure;
  try {
    co_await audioConfigStore_->save(config);
  } catch (...) {
    failure = std::current_exception();
  }
  const std::weak_ptr<AudioEngine> weakSelf = weak_from_this();
  const auto savedNotice = [weakSelf]() -> Awaitable<void> {
    if (const auto self = weakSelf.lock()) co_await self->notifySaveState(false);
  };
  if (failure) {
    spawnDetached(control_, savedNotice, "save-state notice");
    std::rethrow_exception(failure);
  }

  // A running engine, or one being started, keeps the values it runs with.
  if (RunState& run = outputUnitControl_->runState(); !run.isRunning && !run.starting) {
    run.sampleRate = config.sampleRate;
    run.wantedSampleRate = config.sampleRate;
    run.bufferSize = config.bufferSize;
  }
  wantedInputDeviceUID_ = config.inputDeviceUID;
  deviceSighting_ = observeInputDevice();
  co_await publishActivity();
  Log::settings().info("Wanted audio configuration written",
                       {{"sampleRate", wholePart(config.sampleRate)},
                        {"bufferSize", config.bufferSize},
                        {"inputDeviceUID", wantedUidText(config.inputDeviceUID)},
                        {"outputDeviceUID", wantedUidText(config.outputDeviceUID)},
                        {"engineRunning", running()}});
  spawnDetached(control_, savedNotice, "save-state notice");
  co_return config;
}

}  // namespace zx4
