// The simulation's controls: what tests and fixtures do to the simulated
// machine (signals, faults, device death, stepping), and the hardware the
// process's entry builds.

#include <algorithm>
#include <utility>

#include "platform/audio_hardware.hpp"
#include "platform/audio_servers.hpp"
#include "platform/output_unit.hpp"

namespace zx4::platform {
namespace {

// A server that takes longer than this to answer is listed when it does.
constexpr std::chrono::milliseconds kServerFirstLookLimit{2000};

}  // namespace

ObjectID AudioHardware::deviceWithUID(const std::string& uid) {
  std::lock_guard lock(mutex_);
  return deviceWithUIDLocked(uid);
}

// The braces end the lock before the notice goes out, which keeps listener work out from under
// mutex_; the other controls that notify follow the same order. The notice is sent even when the
// device is the one already set.
void AudioHardware::setDefaultDevice(PropertySelector selector, ObjectID device) {
  {
    std::lock_guard lock(mutex_);
    (selector == Selector::defaultInputDevice ? defaultInput_ : defaultOutput_) = device;
  }
  listeners_.notify(kSystemObject, globalAddress(selector));
}

bool AudioHardware::setInputSignal(ObjectID device, std::uint32_t channel,
                                   const SignalSpec& signal) {
  std::lock_guard lock(mutex_);
  const auto found = deviceLocked(device);
  // One null covers both an unknown device and a channel without a generator, so either makes the
  // call return false and leaves every signal as it was.
  SignalGenerator* generator = found ? found->inputGenerator(channel) : nullptr;
  if (generator == nullptr) return false;
  generator->set(signal);
  return true;
}

bool AudioHardware::keepOutputHistory(ObjectID device, std::uint32_t frames) {
  std::lock_guard lock(mutex_);
  const auto found = deviceLocked(device);
  if (!found) return false;
  found->keepOutputHistory(frames);
  return true;
}

std::vector<float> AudioHardware::recentOutput(ObjectID device, std::uint32_t channel,
                                               std::uint32_t frames) {
  std::lock_guard lock(mutex_);
  const auto found = deviceLocked(device);
  OutputHistory* history = found ? found->outputHistory(channel) : nullptr;
  return history != nullptr ? history->recent(frames) : std::vector<float>{};
}

// The caller must hold mutex_. Notices are appended, not sent, so that the caller can send them
// once it has unlocked. A sub-device matches by the address of its device object, not by its UID.
void AudioHardware::dropFromAggregatesLocked(
    const SimulatedDevice& device, std::vector<std::pair<ObjectID, PropertyAddress>>& notices) {
  for (auto& [id, aggregate] : devices_) {
    if (!aggregate->isAggregate()) continue;
    for (auto& sub : aggregate->subDevices()) {
      if (sub.device.get() != &device) continue;
      // exchange returns the value before the write, so only the step from active to inactive adds
      // a notice; a sub-device already lost adds none.
      if (sub.active->exchange(false, std::memory_order_relaxed)) {
        notices.emplace_back(id, globalAddress(Selector::activeSubDeviceList));
      }
    }
  }
}

void AudioHardware::killDevice(ObjectID device) {
  std::vector<std::pair<ObjectID, PropertyAddress>> notices;
  {
    std::lock_guard lock(mutex_);
    const auto found = deviceLocked(device);
    // The exchange lets one caller alone win: an unknown id, or a device already dead, returns
    // here without a notice. That makes repeated kills harmless, which removeDevice and
    // loseServerDevice rely on.
    if (!found || !found->alive().exchange(false, std::memory_order_relaxed)) return;
    notices.emplace_back(device, globalAddress(Selector::deviceIsAlive));
    dropFromAggregatesLocked(*found, notices);
  }
  notify(notices);
}

// The kill comes first because killDevice looks the device up in devices_ and would do nothing
// after the erase. A device killed earlier can still be removed, as the second kill simply
// returns.
void AudioHardware::removeDevice(ObjectID device) {
  killDevice(device);
  std::vector<std::pair<ObjectID, PropertyAddress>> notices;
  {
    std::lock_guard lock(mutex_);
    // An unknown id, or one removed already, ends here with no notice.
    if (!devices_.erase(device)) return;
    std::erase(order_, device);
    createdAggregates_.erase(device);
    notices.emplace_back(kSystemObject, globalAddress(Selector::devices));
    // Defaults must not keep an id that no longer answers. A device that was both default input
    // and default output yields three notices here: the device list, then each default.
    if (defaultInput_ == device) {
      defaultInput_ = kUnknownObject;
      notices.emplace_back(kSystemObject, globalAddress(Selector::defaultInputDevice));
    }
    if (defaultOutput_ == device) {
      defaultOutput_ = kUnknownObject;
      notices.emplace_back(kSystemObject, globalAddress(Selector::defaultOutputDevice));
    }
  }
  // Outside the lock: dropping waits for deliveries in progress.
  listeners_.removeAllOf(device);
  // These notices all concern the system object, so dropping the device's own listeners just
  // before loses none of them. The device's death was announced earlier, by killDevice.
  notify(notices);
}

void AudioHardware::changeNominalRate(ObjectID device, double rate) {
  {
    std::lock_guard lock(mutex_);
    const auto found = deviceLocked(device);
    if (!found) return;
    // The rate is stored in the shared device object itself, so whoever already holds that object
    // reads the new value too.
    found->nominalRate().store(rate, std::memory_order_relaxed);
  }
  listeners_.notify(device, globalAddress(Selector::nominalSampleRate));
}

// Changes no state and does not look the id up: the overload exists only as this notice.
void AudioHardware::signalProcessorOverload(ObjectID device) {
  listeners_.notify(device, globalAddress(Selector::processorOverload));
}

void AudioHardware::loseSubDevice(ObjectID aggregate, const std::string& uid) {
  bool lost = false;
  {
    std::lock_guard lock(mutex_);
    const auto found = deviceLocked(aggregate);
    if (!found) return;
    for (auto& sub : found->subDevices()) {
      // The exchange stands left of the || so that it runs for each matching entry; with lost
      // first, a second match would be skipped once the first had set it. Two active entries with
      // the same UID both turn inactive and give one notice.
      if (sub.uid == uid) lost = sub.active->exchange(false, std::memory_order_relaxed) || lost;
    }
  }
  if (lost) listeners_.notify(aggregate, globalAddress(Selector::activeSubDeviceList));
}

void AudioHardware::overrideProperty(ObjectID object, const PropertyAddress& address,
                                     PropertyData value) {
  std::lock_guard lock(mutex_);
  // The key is the exact object, selector, scope and element. A second override of the same key
  // replaces the first.
  overrides_[{object, address.selector, address.scope, address.element}] = std::move(value);
}

void AudioHardware::injectFault(PropertyFault fault) {
  std::lock_guard lock(mutex_);
  faults_.add(fault);
}

void AudioHardware::injectFault(UnitFault fault) {
  std::lock_guard lock(mutex_);
  faults_.add(fault);
}

void AudioHardware::injectFault(HardwareFault fault) {
  std::lock_guard lock(mutex_);
  faults_.add(fault);
}

// Takes back overridden properties as well as faults. What other controls did to devices, such as
// a kill or a changed rate, stays.
void AudioHardware::clearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
  overrides_.clear();
  renderFaults_.clear();
}

void AudioHardware::setClockMode(ClockMode mode) {
  std::lock_guard lock(mutex_);
  clockMode_ = mode;
}

ClockMode AudioHardware::clockMode() const {
  std::lock_guard lock(mutex_);
  return clockMode_;
}

void AudioHardware::unitStarted(OutputUnit* unit) {
  std::lock_guard lock(mutex_);
  startedUnits_.insert(unit);
}

void AudioHardware::unitStopped(OutputUnit* unit) {
  std::lock_guard lock(mutex_);
  startedUnits_.erase(unit);
}

// Works on a copy of the set so that rendering runs without mutex_, which unitStarted and
// unitStopped take. A unit started meanwhile waits for the next call. The pointers own nothing, so
// each copied unit must live until this returns.
std::size_t AudioHardware::renderBuffers(unsigned count) {
  std::vector<OutputUnit*> units;
  {
    std::lock_guard lock(mutex_);
    units.assign(startedUnits_.begin(), startedUnits_.end());
  }
  std::size_t rendered = 0;
  for (unsigned i = 0; i < count; ++i) {
    // All units render one round before the next begins, which keeps them in step. A count of 3
    // with two units that both render returns 6; a unit that reports false adds nothing.
    for (OutputUnit* unit : units) rendered += unit->renderNextBuffer() ? 1 : 0;
  }
  return rendered;
}

std::shared_ptr<AudioHardware> processAudioHardware() {
  auto hardware = std::make_shared<AudioHardware>(deviceSetFromEnvironment());
  // A server that runs is listed before anyone reads the device list; with
  // none, the look ends at once.
  watchAudioServers(*hardware, kServerFirstLookLimit);
  return hardware;
}

}  // namespace zx4::platform
