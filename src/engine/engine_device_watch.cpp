// The watch over the running device and the engine's reaction to it. The
// monitor's callbacks run on the hardware's listener queue; each hands its
// work to the control strand, tagged with the run it belongs to, so a notice
// that arrives after its run has ended changes nothing.

#include <boost/asio/post.hpp>

#include "common/logging/log.hpp"
#include "devices/device_query_helper.hpp"
#include "devices/whole_number.hpp"
#include "engine/audio_engine.hpp"
#include "engine/device_property_monitor.hpp"

namespace zx4 {

void AudioEngine::startDeviceWatch(const platform::OutputUnit& unit, const output_unit::SetUp& setUp) {
  Log::audio().info("[start] step 16a: creating DevicePropertyMonitor");
  auto monitor =
      std::make_shared<DevicePropertyMonitor>(platform::sharedAudioHardware(), renderState_.state());
  const std::uint64_t run = ++run_;
  const std::weak_ptr<AudioEngine> weakSelf = weak_from_this();
  const ControlExecutor control = control_;
  monitor->onDeviceDied = [weakSelf, control, run](std::uint32_t deviceID) {
    spawnDetached(
        control,
        [weakSelf, deviceID, run]() -> Awaitable<void> {
          if (const auto self = weakSelf.lock()) co_await self->handleDeviceLoss(deviceID, run);
        },
        "device loss");
  };
  monitor->onSampleRateChanged = [weakSelf, control, run](std::uint32_t deviceID, double rate) {
    Log::audio().warning("External SR change detected \xE2\x80\x94 engine may need restart",
                         {{"deviceId", deviceID}, {"newRate", wholePart(rate)}});
    boost::asio::post(control, [weakSelf, run, rate] {
      if (const auto self = weakSelf.lock()) self->onWatchedSampleRateChanged(run, rate);
    });
  };
  monitor->onActiveSubDevicesChanged = [weakSelf, control, run](std::uint32_t, int count) {
    boost::asio::post(control, [weakSelf, run, count] {
      if (const auto self = weakSelf.lock()) self->onWatchedSubDevicesChanged(run, count);
    });
  };

  // The device the unit really runs is the one watched: the private
  // aggregate when one was built, else the unit's current device.
  const auto& manager = audioUnitWrapper_.aggregateManager;
  const bool isAggregate = manager.aggregateActive();
  DeviceWatchState watch;
  watchedDeviceID_ = isAggregate ? manager.aggregateDeviceID() : unit.currentDevice();
  if (isAggregate) {
    watch.expectedSubDevices = manager.expectedSubDeviceCount();
    watch.activeSubDevices =
        watch.expectedSubDevices < 1
            ? 0
            : DeviceQueryHelper::getActiveSubDeviceCount(watchedDeviceID_).value_or(watch.expectedSubDevices);
  }
  watch.deviceSampleRate = setUp.effectiveSampleRate;
  deviceWatch_ = watch;
  Log::audio().info("[start] step 16b: startMonitoring", {{"deviceId", watchedDeviceID_}});
  monitor->startMonitoring(watchedDeviceID_, isAggregate);
  devicePropertyMonitor_ = std::move(monitor);
  Log::audio().info("[start] step 16c: monitor attached");
}

AudioEngine::Awaitable<void> AudioEngine::handleDeviceLoss(std::uint32_t deviceID,
                                                           std::uint64_t run) {
  if (run != run_ || !isRunning_ || deviceID != watchedDeviceID_) {
    Log::audio().info("Device death notice ignored: not the running device",
                      {{"deviceId", deviceID}});
    co_return;
  }
  Log::audio().error("Device died, stopping engine", {{"deviceId", deviceID}});
  co_await stop(EngineStopReason::deviceLost);
  co_await notifySelfStop(EngineStopReason::deviceLost);
}

void AudioEngine::onWatchedSampleRateChanged(std::uint64_t run, double rate) {
  if (run != run_ || !isRunning_) return;
  deviceWatch_.deviceSampleRate = rate;
}

void AudioEngine::onWatchedSubDevicesChanged(std::uint64_t run, int count) {
  if (run != run_ || !isRunning_ || deviceWatch_.expectedSubDevices <= 0) return;
  deviceWatch_.activeSubDevices = count;
}

}  // namespace zx4
