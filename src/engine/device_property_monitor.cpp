/*
 * Registers one listener per watched property on a device, and turns each notice into a log line,
 * a counter increment or a callback to the engine. A notice passes through the lambda made at
 * registration to a dispatcher, which picks the handler by selector; apart from overloads, the
 * handler then reads the current value from the hardware. Starting first undoes an earlier watch,
 * and the table of registered listeners is what stopping works from. Only the pacing of server
 * xrun lines takes a lock, because notices may arrive on two threads at once.
 */
#include "engine/device_property_monitor.hpp"

#include <utility>

#include "common/logging/log.hpp"
#include "devices/device_query_helper.hpp"
#include "devices/whole_number.hpp"
#include "render/render_state.hpp"

namespace zx4 {

using platform::PropertyAddress;
namespace Selector = platform::Selector;

namespace {

// Registration, removal and reads build their address here, so a listener is removed at the same
// address it was added at.
PropertyAddress globalAddress(std::uint32_t selector) {
  return {selector, platform::Scope::global, platform::kElementMain};
}

}  // namespace

DevicePropertyMonitor::DevicePropertyMonitor(std::shared_ptr<platform::AudioHardware> hardware,
                                             render::RenderState* renderState)
    : hardware_(std::move(hardware)), renderState_(renderState) {}

// Listeners hold the monitor weakly, so they cannot keep it alive; their registrations still have
// to be taken off the hardware here.
DevicePropertyMonitor::~DevicePropertyMonitor() { stopMonitoring(); }

void DevicePropertyMonitor::startMonitoring(std::uint32_t deviceID, bool isAggregate,
                                            std::optional<std::string> serverKind) {
  // Returns before the stop below, so a call with device 0 leaves an earlier watch running.
  if (deviceID == 0) return;
  // Has to come before the new id is stored: removal uses monitoredDeviceID_ and would otherwise
  // address the new device with the old one's listeners.
  stopMonitoring();
  monitoredDeviceID_ = deviceID;
  isMonitoring_ = true;
  // Set before any listener is registered, because handleXrun reads it on the listener queue
  // without a lock.
  serverKind_ = std::move(serverKind);
  registerListener(deviceID, Selector::processorOverload);
  registerListener(deviceID, Selector::deviceIsAlive);
  registerListener(deviceID, Selector::nominalSampleRate);
  if (isAggregate) registerListener(deviceID, Selector::activeSubDeviceList);
  Log::audio().info("Device property monitoring started",
                    {{"deviceId", deviceID}, {"aggregate", isAggregate}});
}

void DevicePropertyMonitor::stopMonitoring() {
  if (!isMonitoring_ || monitoredDeviceID_ == 0) return;
  for (const auto& [selector, listener] : registeredBlocks_) {
    const auto status =
        hardware_->removePropertyListener(monitoredDeviceID_, globalAddress(selector), listener);
    // A device that is already gone has taken its listeners with it.
    if (status == platform::kStatusOk || status == platform::HardwareStatus::badObject) continue;
    // A failed removal is only logged. The entry is dropped with the others below, so it is not
    // tried again.
    Log::audio().warning("Failed to remove property listener", {{"deviceId", monitoredDeviceID_},
                                                                 {"selector", selector},
                                                                 {"status", status}});
  }
  registeredBlocks_.clear();
  Log::audio().debug("Device property monitoring stopped", {{"deviceId", monitoredDeviceID_}});
  monitoredDeviceID_ = 0;
  isMonitoring_ = false;
}

// The selector and device id are captured by value, so a notice carries the device it was
// registered for and its handler need not read monitoredDeviceID_, which the engine's strand
// changes.
void DevicePropertyMonitor::registerListener(std::uint32_t deviceID, std::uint32_t selector) {
  // Needs the monitor to be owned by a shared_ptr already; without one the weak pointer is empty
  // and every notice would be dropped.
  std::weak_ptr<DevicePropertyMonitor> weakSelf = weak_from_this();
  auto listener = std::make_shared<const platform::PropertyListenerFunction>(
      [weakSelf, deviceID, selector](platform::ObjectID, const std::vector<PropertyAddress>&) {
        if (const auto self = weakSelf.lock()) self->handle(selector, deviceID);
      });
  // The same shared listener is kept because stopMonitoring hands it back to the hardware for
  // removal.
  registeredBlocks_[selector] = listener;
  const auto status = hardware_->addPropertyListener(deviceID, globalAddress(selector), listener);
  if (status == platform::kStatusOk) return;
  Log::audio().warning("Failed to register property listener",
                       {{"deviceId", deviceID}, {"selector", selector}, {"status", status}});
  // Leaves only listeners the hardware accepted in the table, so stopMonitoring does not try to
  // remove one that was never added. The other properties stay watched.
  registeredBlocks_.erase(selector);
}

void DevicePropertyMonitor::handle(std::uint32_t selector, std::uint32_t deviceID) {
  if (selector == Selector::processorOverload) return handleXrun(deviceID);
  if (selector == Selector::deviceIsAlive) return handleDeviceAlive(deviceID);
  if (selector == Selector::nominalSampleRate) return handleSampleRateChange(deviceID);
  if (selector == Selector::activeSubDeviceList) return handleActiveSubDeviceListChange(deviceID);
}

void DevicePropertyMonitor::handleXrun(std::uint32_t deviceID) {
  // Counted before the log is chosen, so xruns whose server line is held back still reach the
  // total.
  render::RenderState_atomicIncrementXrun(renderState_);
  const auto total = renderState_->xrunCount.load(std::memory_order_relaxed);
  if (serverKind_) return logServerXrun(deviceID, total);
  Log::audio().warning("Xrun detected (processor overload)",
                       {{"deviceId", deviceID}, {"totalXruns", total}});
}

// A busy server reports xruns by the hundred, most of them other clients' or
// its driver's: the first is logged, then at most one line a period with the
// count since the last line.
void DevicePropertyMonitor::logServerXrun(std::uint32_t deviceID, std::uint32_t total) {
  const auto now = std::chrono::steady_clock::now();
  std::uint32_t since = 0;
  {
    std::lock_guard lock(serverXrunLog_);
    ++serverXrunsUnlogged_;
    // Example: an xrun at 0 s is logged with a count of 1; 40 more up to 9 s return here; one at
    // 12 s is logged with 41, itself included. No timer flushes the rest: held-back xruns wait for
    // the next one after the period.
    if (lastServerXrunLine_ && now - *lastServerXrunLine_ < kServerXrunLogPeriod) return;
    lastServerXrunLine_ = now;
    // Reads and zeroes the count under the same lock that guards the increment, so an xrun from
    // another thread lands in either this line or the next. The lock ends before logging, so that
    // thread does not wait for the logger.
    since = std::exchange(serverXrunsUnlogged_, 0);
  }
  Log::audio().warning(*serverKind_ + " xruns (a cycle of the server's ran late; any client's audio may break there)",
                       {{"deviceId", deviceID}, {"serverXruns", since}, {"totalXruns", total}});
}

void DevicePropertyMonitor::handleDeviceAlive(std::uint32_t deviceID) {
  // The notice says only that the property changed, not to what, so the value is read here; a
  // nonzero one means the device still lives.
  const auto alive = hardware_->read<std::uint32_t>(deviceID, globalAddress(Selector::deviceIsAlive));
  if (!alive.succeeded() || *alive.value != 0) return;
  Log::audio().error("Audio device died!", {{"deviceId", deviceID}});
  if (onDeviceDied) onDeviceDied(deviceID);
}

void DevicePropertyMonitor::handleSampleRateChange(std::uint32_t deviceID) {
  const auto rate = hardware_->read<double>(deviceID, globalAddress(Selector::nominalSampleRate));
  if (!rate.succeeded()) return;
  Log::audio().warning("Device sample rate changed externally",
                       {{"deviceId", deviceID}, {"newSampleRate", wholePart(*rate.value)}});
  // The callback gets the rate as read, fraction included, while the log line takes wholePart's
  // figure. The rate is not compared with the run's here; that is left to the callback.
  if (onSampleRateChanged) onSampleRateChanged(deviceID, *rate.value);
}

void DevicePropertyMonitor::handleActiveSubDeviceListChange(std::uint32_t deviceID) {
  const auto count = DeviceQueryHelper::getActiveSubDeviceCount(*hardware_, deviceID);
  if (!count) {
    Log::audio().warning("Active sub-device list changed but cannot be read",
                         {{"deviceId", deviceID}});
    // Without a count there is nothing to hand on, so the engine is not called.
    return;
  }
  Log::audio().warning("Aggregate active sub-device list changed",
                       {{"deviceId", deviceID}, {"activeSubDevices", *count}});
  if (onActiveSubDevicesChanged) onActiveSubDevicesChanged(deviceID, *count);
}

}  // namespace zx4
