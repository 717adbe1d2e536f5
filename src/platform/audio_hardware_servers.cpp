// Devices of the hardware layer that a real audio server serves: listed,
// updated and lost as the server's watch reports (server_link.hpp).

#include <algorithm>

#include "platform/audio_hardware.hpp"
#include "platform/server_link.hpp"

namespace zx4::platform {

ObjectID AudioHardware::addServerDevice(const DeviceSpec& spec, std::shared_ptr<ServerLink> link) {
  ObjectID id = kUnknownObject;
  {
    std::lock_guard lock(mutex_);
    id = nextObjectID();
    auto device = std::make_shared<SimulatedDevice>(id, spec);
    // The link marks the device as served by a server: updateServerDevice ignores a device without
    // one.
    device->setServerLink(std::move(link));
    devices_[id] = std::move(device);
    order_.push_back(id);
  }
  listeners_.notify(kSystemObject, globalAddress(Selector::devices));
  return id;
}

void AudioHardware::updateServerDevice(ObjectID id, const DeviceSpec& spec) {
  std::vector<std::pair<ObjectID, PropertyAddress>> notices;
  {
    std::lock_guard lock(mutex_);
    const auto device = deviceLocked(id);
    // A dead device is left alone, so a report that arrives after loseServerDevice changes
    // nothing.
    if (!device || !device->serverLink() || !device->alive().load(std::memory_order_relaxed)) return;
    const DeviceSpec& was = device->spec();
    // Rate and buffer size are compared with the live values, not with the old spec, because calls
    // such as changeNominalRate alter them without touching the spec.
    const bool rate = device->nominalRate().load(std::memory_order_relaxed) != spec.sampleRate;
    const bool size = device->bufferFrameSize().load(std::memory_order_relaxed) != spec.bufferSize;
    const bool inputs = was.inputChannelNames != spec.inputChannelNames;
    const bool outputs = was.outputChannelNames != spec.outputChannelNames;
    // A new rate, channel names or size range needs a new device object under the same id. A size
    // change alone, say 512 to 256, is stored in place, so a unit holding the object reads it too.
    if (rate || inputs || outputs || was.bufferSizeRange != spec.bufferSizeRange) {
      // A unit running on the device keeps the object it resolved.
      auto replacement = std::make_shared<SimulatedDevice>(id, spec);
      // Without the link carried over, the next update would be turned away by the check at the
      // top.
      replacement->setServerLink(device->serverLink());
      devices_[id] = std::move(replacement);
    } else if (size) {
      device->bufferFrameSize().store(spec.bufferSize, std::memory_order_relaxed);
    }
    if (rate) {
      notices.emplace_back(id, globalAddress(Selector::nominalSampleRate));
      notices.emplace_back(id, globalAddress(Selector::availableNominalSampleRates));
    }
    if (size) notices.emplace_back(id, globalAddress(Selector::bufferFrameSize));
    // Names are compared, so a renamed channel counts as a change even when the number of channels
    // stays the same.
    if (inputs) notices.emplace_back(id, PropertyAddress{Selector::streamConfiguration, Scope::input, kElementMain});
    if (outputs) notices.emplace_back(id, PropertyAddress{Selector::streamConfiguration, Scope::output, kElementMain});
    if (inputs || outputs) notices.emplace_back(kSystemObject, globalAddress(Selector::devices));
  }
  notify(notices);
}

// Unlike removeDevice, this leaves the entry in devices_ and the device's listeners in place. The
// kill comes first, so the notice of death is issued before the one for the list.
void AudioHardware::loseServerDevice(ObjectID id) {
  killDevice(id);
  std::vector<std::pair<ObjectID, PropertyAddress>> notices;
  {
    std::lock_guard lock(mutex_);
    // Being in order_ is what guards the rest: a second loss of the same device finds nothing to
    // erase and sends nothing.
    if (std::erase(order_, id) == 0) return;
    notices.emplace_back(kSystemObject, globalAddress(Selector::devices));
    for (auto [selector, current] : {std::pair{Selector::defaultInputDevice, &defaultInput_},
                                     std::pair{Selector::defaultOutputDevice, &defaultOutput_}}) {
      if (*current != id) continue;
      *current = kUnknownObject;
      notices.emplace_back(kSystemObject, globalAddress(selector));
    }
  }
  notify(notices);
}

void AudioHardware::watchServer(std::shared_ptr<ServerWatch> watch, std::chrono::milliseconds firstLook) {
  serverWatches_.push_back(watch);
  // No lock is held while the watch starts, so addServerDevice, which takes mutex_, can run while
  // this call still waits for the first look.
  watch->start(firstLook);
}

void AudioHardware::reportServerStall(const ServerStall& stall) {
  {
    std::lock_guard lock(mutex_);
    // One stall is kept for each device UID; a newer report replaces the older one, and listeners
    // are told each time.
    serverStalls_[stall.deviceUID] = stall;
  }
  listeners_.notify(kSystemObject, globalAddress(Selector::serverStalls));
}

void AudioHardware::clearServerStall(const std::string& deviceUID) {
  {
    std::lock_guard lock(mutex_);
    // Clearing a stall that was never reported, or is already cleared, sends no notice.
    if (serverStalls_.erase(deviceUID) == 0) return;
  }
  listeners_.notify(kSystemObject, globalAddress(Selector::serverStalls));
}

std::vector<ServerStall> AudioHardware::serverStalls() const {
  std::lock_guard lock(mutex_);
  std::vector<ServerStall> stalls;
  for (const auto& [uid, stall] : serverStalls_) stalls.push_back(stall);
  return stalls;
}

}  // namespace zx4::platform
