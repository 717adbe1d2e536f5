/*
 * Holds the output unit of one run and carries it from creation to teardown. A start creates the
 * unit, passes its format to the render state and finally begins the device watch, which gives the
 * run its number. Notices about rate and sub-devices are posted to the control strand, where the
 * handlers compare that number and the watching flag before they touch any state. Both ways of
 * ending a run drop the monitor first, then stop the unit, and only then remove the aggregate and
 * the bus buffers.
 */
#include "engine/output_unit_control.hpp"

#include <boost/asio/post.hpp>

#include <optional>
#include <string>

#include "common/logging/log.hpp"
#include "common/runtime/blocking_pool.hpp"
#include "devices/device_query_helper.hpp"
#include "devices/device_topology.hpp"
#include "devices/whole_number.hpp"
#include "engine/device_property_monitor.hpp"

namespace zx4 {

OutputUnitControl::OutputUnitControl(ControlExecutor control, render::RenderStateWrapper& renderState,
                                     std::shared_ptr<platform::AudioHardware> hardware)
    : control_(std::move(control)), renderState_(renderState), hardware_(std::move(hardware)), wrapper_(hardware_) {}

// The new unit is made before the held one is replaced, so a throw from create leaves the wrapper
// as it was. The returned reference lasts until the next createUnit, tearDown or release.
platform::OutputUnit& OutputUnitControl::createUnit() {
  wrapper_.unit = output_unit::create(hardware_);
  return *wrapper_.unit;
}

StartSnapshot OutputUnitControl::snapshotForStart() const {
  return {runState_.sampleRate, runState_.wantedSampleRate, runState_.bufferSize,
          render::RenderState_streamFormat(renderState_.state())};
}

// Puts back just what the snapshot holds. Device IDs, the running buffer size and the isRunning
// and starting flags stay as the failed start left them.
void OutputUnitControl::restore(const StartSnapshot& snapshot) {
  runState_.sampleRate = snapshot.sampleRate;
  runState_.wantedSampleRate = snapshot.wantedSampleRate;
  runState_.bufferSize = snapshot.bufferSize;
  render::RenderState_setStreamFormat(renderState_.state(), snapshot.renderFormat);
}

void OutputUnitControl::resetCounters() {
  renderState_.resetAllMetering();
  render::RenderState_resetRunCounters(renderState_.state());
}

// Needs a unit from createUnit, since the pointer is used unchecked. The rate is the effective one
// from the set-up, which may differ from the one asked for.
void OutputUnitControl::configureRenderState(const output_unit::SetUp& setUp) {
  render::RenderState* state = renderState_.state();
  render::RenderState_setStreamFormat(state, {static_cast<float>(setUp.effectiveSampleRate), setUp.layout.inputChannels,
                                              setUp.layout.outputChannels, setUp.layout.inputOffset});
  render::RenderState_setInputRenderer(state, wrapper_.unit->inputRenderer());
}

boost::asio::awaitable<void> OutputUnitControl::tearDown(BlockingPool& pool) {
  if (devicePropertyMonitor_) {
    devicePropertyMonitor_->stopMonitoring();
    devicePropertyMonitor_.reset();
  }
  // Done before the co_await below, because the strand can run other work while this coroutine is
  // suspended. Notices already posted then find watching_ false and change nothing.
  runState_.isRunning = false;
  forgetWatch();
  render::RenderState* state = renderState_.state();
  // Named, not a temporary of the co_await: g++ 12 destroys those twice.
  const std::unique_ptr<platform::OutputUnit> unit = std::move(wrapper_.unit);
  // The unit has left the wrapper by now, so unit() returns null while the stop is awaited. The
  // local pointer keeps the unit alive in the coroutine frame, which is why the pool job can use a
  // raw pointer.
  if (unit) {
    auto stop = [unit = unit.get()] { unit->stop(); };
    co_await pool.run(std::move(stop));
    // Reached only once the stop has returned, so no callback can still be using the input
    // renderer that is cleared next.
    renderState_.setOutputUnitRunning(false);
    render::RenderState_setInputRenderer(state, nullptr);
    unit->uninitialize();
  } else {
    render::RenderState_setInputRenderer(state, nullptr);
  }
  // Runs with or without a unit, so a start that failed early is cleaned up by the same path.
  wrapper_.aggregateManager.destroyAggregateDevice();
  renderState_.deallocateBusBuffers();
  renderState_.resetAllMetering();
}

// Blocks the caller until the unit has stopped, where tearDown would suspend and use the pool.
void OutputUnitControl::release() {
  devicePropertyMonitor_.reset();
  if (auto& unit = wrapper_.unit) {
    unit->stop();
    renderState_.setOutputUnitRunning(false);
    render::RenderState_setInputRenderer(renderState_.state(), nullptr);
    unit.reset();
  }
  wrapper_.aggregateManager.destroyAggregateDevice();
  renderState_.deallocateBusBuffers();
}

void OutputUnitControl::startDeviceWatch(const platform::OutputUnit& unit, const output_unit::SetUp& setUp,
                                         DeviceLost onDeviceLost, ServerRateChanged onServerRateChanged) {
  Log::audio().info("[start] step 15a: creating DevicePropertyMonitor");
  auto monitor = std::make_shared<DevicePropertyMonitor>(hardware_, renderState_.state());
  // A new number makes every notice still queued from an earlier run stale: one tagged 3 is
  // dropped once this is 4.
  const std::uint64_t run = ++runs_;
  // The callbacks hold a weak pointer because this object owns the monitor, and a shared one would
  // form a cycle. It also means the object must be owned by a shared_ptr, or lock() yields nothing
  // and the notices are lost.
  const std::weak_ptr<OutputUnitControl> weakSelf = weak_from_this();
  const ControlExecutor control = control_;
  // Called straight from the listener queue without a post, so onDeviceLost must do its own
  // hand-over to the strand.
  monitor->onDeviceDied = [run, onDeviceLost = std::move(onDeviceLost)](std::uint32_t deviceID) {
    onDeviceLost(deviceID, run);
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

  const auto& manager = wrapper_.aggregateManager;
  const bool isAggregate = manager.aggregateActive();
  DeviceWatchState watch;
  watchedDeviceID_ = isAggregate ? manager.aggregateDeviceID() : unit.currentDevice();
  if (isAggregate) {
    watch.expectedSubDevices = manager.expectedSubDeviceCount();
    // If the count cannot be read, all sub-devices are taken as active, so a failed query does not
    // show as a lost device: 2 expected and no answer gives 2 of 2.
    watch.activeSubDevices =
        watch.expectedSubDevices < 1
            ? 0
            : DeviceQueryHelper::getActiveSubDeviceCount(*hardware_, watchedDeviceID_)
                  .value_or(watch.expectedSubDevices);
  }
  // Starts from the rate the run was set up with; later values come from the monitor's notices.
  watch.deviceSampleRate = setUp.effectiveSampleRate;
  const std::optional<std::string> serverKind =
      isAggregate ? std::nullopt : DeviceTopology::probe(*hardware_, watchedDeviceID_).serverKind;
  watch.serverDevice = serverKind.has_value();
  deviceWatch_ = watch;
  watching_ = true;
  onServerRateChanged_ = std::move(onServerRateChanged);
  Log::audio().info("[start] step 15b: startMonitoring", {{"deviceId", watchedDeviceID_}});
  // Listening begins only after the callbacks and the watch state are in place, since a notice may
  // come at once on another thread.
  monitor->startMonitoring(watchedDeviceID_, isAggregate, serverKind);
  devicePropertyMonitor_ = std::move(monitor);
  Log::audio().info("[start] step 15c: monitor attached");
}

// Teardown sets the watched device to 0 but keeps runs_, so after the latest run has ended it is
// the device comparison that turns its late notices away.
bool OutputUnitControl::watches(std::uint32_t deviceID, std::uint64_t run) const {
  return run == runs_ && deviceID == watchedDeviceID_;
}

bool OutputUnitControl::watchedDeviceAlive() const {
  if (!watching_) return false;
  const auto alive =
      hardware_->read<std::uint32_t>(watchedDeviceID_, platform::globalAddress(platform::Selector::deviceIsAlive));
  // A failed read counts as not alive, as a device that has gone may no longer answer.
  return alive.succeeded() && *alive.value != 0;
}

bool OutputUnitControl::monitoringActive() const {
  return devicePropertyMonitor_ != nullptr && devicePropertyMonitor_->isMonitoring();
}

void OutputUnitControl::onWatchedSampleRateChanged(std::uint64_t run, double rate) {
  if (run != runs_ || !watching_) return;
  // Recorded for any device, but only a server's change is reported onward. The run's own
  // sampleRate is left alone, so the callback receives both the old and the new rate.
  deviceWatch_.deviceSampleRate = rate;
  // No converter stands between a server and its clients: its new rate is
  // the rate of the audio the takes would get.
  if (deviceWatch_.serverDevice && rate != runState_.sampleRate && onServerRateChanged_) {
    onServerRateChanged_(runState_.sampleRate, rate, run);
  }
}

void OutputUnitControl::onWatchedSubDevicesChanged(std::uint64_t run, int count) {
  // Without an aggregate nothing is expected, and the active count stays 0.
  if (run != runs_ || !watching_ || deviceWatch_.expectedSubDevices <= 0) return;
  deviceWatch_.activeSubDevices = count;
}

// runs_ is deliberately not reset, because a repeated number would let an old notice pass for a
// current one. The stored rate callback remains too, but is not reached while watching_ is false.
void OutputUnitControl::forgetWatch() {
  deviceWatch_ = DeviceWatchState{};
  watchedDeviceID_ = 0;
  watching_ = false;
}

}  // namespace zx4
