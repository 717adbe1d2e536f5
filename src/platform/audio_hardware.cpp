// The hardware layer's calls: the system object, property access, listeners
// and aggregate devices.

#include "platform/audio_hardware.hpp"

#include <algorithm>

#include "platform/server_link.hpp"

namespace zx4::platform {
namespace {

constexpr unsigned kListenerThreads = 2;

// Callers treat null as an absent entry, whether the key is missing or its value yields no text.
const std::string* textEntry(const PlistDictionary& dictionary, const char* key) {
  const PlistValue* entry = plistEntry(dictionary, key);
  return entry != nullptr ? entry->text() : nullptr;
}

// How an aggregate that the machine already has reports its make-up.
PlistDictionary existingComposition(const DeviceSpec& device) {
  PlistArray subDevices;
  for (const auto& uid : device.subDeviceUIDs) {
    PlistDictionary entry;
    entry.emplace(AggregateKey::uid, PlistValue(uid));
    subDevices.emplace_back(std::move(entry));
  }
  PlistDictionary composition;
  composition.emplace(AggregateKey::subDevices, PlistValue(std::move(subDevices)));
  // Needs at least one sub-device, as front() on an empty list is undefined; the constructor calls
  // this only for devices that name some. The first one named counts as the main one.
  composition.emplace(AggregateKey::mainSubDevice, PlistValue(device.subDeviceUIDs.front()));
  if (device.uid) composition.emplace(AggregateKey::uid, PlistValue(*device.uid));
  if (device.name) composition.emplace(AggregateKey::name, PlistValue(*device.name));
  return composition;
}

}  // namespace

// Builds in passes: ids for every device, then the plain devices, then the aggregates that read
// them, then the defaults. The Locked helpers are called here without the mutex, since no other
// thread can know the object yet.
AudioHardware::AudioHardware(const DeviceSetSpec& blueprint) : listeners_(kListenerThreads) {
  std::vector<ObjectID> ids;
  for (const auto& device : blueprint.devices) {
    // The counter is raised past every requested id before any is generated, so a generated id
    // cannot take one that a later device asks for. If 40 is the highest, the first generated id
    // is 41.
    if (device.id) lastObjectID_ = std::max(lastObjectID_, *device.id);
  }
  std::set<ObjectID> used;
  for (const auto& device : blueprint.devices) {
    ObjectID id = device.id.value_or(kUnknownObject);
    // A missing id, a reserved one or a repeat gets a new number; of two devices asking for the
    // same id the first keeps it.
    if (id <= kSystemObject || used.contains(id)) id = nextObjectID();
    used.insert(id);
    ids.push_back(id);
  }
  for (std::size_t i = 0; i < blueprint.devices.size(); ++i) {
    if (blueprint.devices[i].subDeviceUIDs.empty()) {
      devices_[ids[i]] = std::make_shared<SimulatedDevice>(ids[i], blueprint.devices[i]);
    }
  }
  // Aggregates find their members by UID through the device order, so it is
  // set before they are built (an aggregate not built yet is skipped).
  order_ = ids;
  for (std::size_t i = 0; i < blueprint.devices.size(); ++i) {
    const auto& device = blueprint.devices[i];
    if (device.subDeviceUIDs.empty()) continue;
    devices_[ids[i]] = buildAggregateLocked(ids[i], device, device.subDeviceUIDs,
                                            device.subDeviceUIDs.front(), existingComposition(device));
  }

  // A given UID is binding: an empty one means no default, and one that no device has also gives
  // the unknown object. Without a UID, the first device in order with a channel in that direction
  // is taken.
  auto defaultFor = [&](const std::optional<std::string>& uid, bool input) -> ObjectID {
    if (uid) return uid->empty() ? kUnknownObject : deviceWithUIDLocked(*uid);
    for (const ObjectID id : order_) {
      const auto& device = devices_.at(id);
      if ((input ? device->inputChannelCount() : device->outputChannelCount()) > 0) return id;
    }
    return kUnknownObject;
  };
  defaultInput_ = defaultFor(blueprint.defaultInputUID, true);
  defaultOutput_ = defaultFor(blueprint.defaultOutputUID, false);
}

AudioHardware::~AudioHardware() {
  // The watches are told to stop while the listener threads and the other members still exist.
  for (const auto& watch : serverWatches_) watch->stop();
  listeners_.shutdown();
}

// Counts on instead of filling gaps, so the id of a destroyed aggregate is not handed to the next
// one and a stale id fails as a bad object.
ObjectID AudioHardware::nextObjectID() {
  ++lastObjectID_;
  while (devices_.contains(lastObjectID_)) ++lastObjectID_;
  return lastObjectID_;
}

// Methods ending in Locked expect the caller to hold mutex_. The shared pointer they pass on lets
// a caller keep using a device after the lock is released, even if the device is removed
// meanwhile.
std::shared_ptr<SimulatedDevice> AudioHardware::deviceLocked(ObjectID id) const {
  const auto found = devices_.find(id);
  return found == devices_.end() ? nullptr : found->second;
}

ObjectID AudioHardware::deviceWithUIDLocked(const std::string& uid) const {
  // Walks the list rather than the map, so the earliest listed device wins if two share a UID.
  for (const ObjectID id : order_) {
    const auto device = deviceLocked(id);
    if (device && device->uid() == uid) return id;
  }
  return kUnknownObject;
}

bool AudioHardware::objectExistsLocked(ObjectID object) const {
  return object == kSystemObject || devices_.contains(object);
}

bool AudioHardware::hasLocked(ObjectID object, const PropertyAddress& address) {
  // Overrides are looked up first, so a property can be made to appear on an object that does not
  // have it by itself.
  if (overrides_.contains({object, address.selector, address.scope, address.element})) return true;
  if (object == kSystemObject) {
    return address.selector == Selector::devices || address.selector == Selector::defaultInputDevice ||
           address.selector == Selector::defaultOutputDevice;
  }
  const auto device = deviceLocked(object);
  return device && device->has(address);
}

// Only the selector counts for the system object; scope and element are ignored, as in hasLocked.
Status AudioHardware::readSystemLocked(const PropertyAddress& address, PropertyData& out) const {
  switch (address.selector) {
    case Selector::devices: out = order_; return kStatusOk;
    case Selector::defaultInputDevice: out = defaultInput_; return kStatusOk;
    case Selector::defaultOutputDevice: out = defaultOutput_; return kStatusOk;
    default: return HardwareStatus::unknownProperty;
  }
}

// An override hides the object's own value: after a successful write to the device, a read still
// gives the override.
Status AudioHardware::readLocked(ObjectID object, const PropertyAddress& address,
                                 PropertyData& out) {
  if (!objectExistsLocked(object)) return HardwareStatus::badObject;
  const auto overridden = overrides_.find({object, address.selector, address.scope, address.element});
  if (overridden != overrides_.end()) {
    out = overridden->second;
    return kStatusOk;
  }
  if (object == kSystemObject) return readSystemLocked(address, out);
  // The pointer cannot be null here: the object exists and is not the system object.
  return deviceLocked(object)->read(address, out);
}

bool AudioHardware::hasProperty(ObjectID object, const PropertyAddress& address) {
  std::lock_guard lock(mutex_);
  // This call has no status to return, so an injected fault of whatever value shows as an absent
  // property.
  if (faults_.take(object, address, PropertyOperation::has)) return false;
  return hasLocked(object, address);
}

Status AudioHardware::getPropertyDataSize(ObjectID object, const PropertyAddress& address,
                                          std::uint32_t& size) {
  std::lock_guard lock(mutex_);
  if (const auto fault = faults_.take(object, address, PropertyOperation::size)) {
    // A fault zeroes the size, while an ordinary read error below leaves the caller's value as it
    // was.
    size = 0;
    return *fault;
  }
  // The size is measured on the full value, overrides included, so it fits what getPropertyData
  // returns unless the property changes between the two calls.
  PropertyData data;
  const Status status = readLocked(object, address, data);
  if (status != kStatusOk) return status;
  size = propertyDataSize(data);
  return kStatusOk;
}

Status AudioHardware::getPropertyData(ObjectID object, const PropertyAddress& address,
                                      PropertyData& out) {
  std::lock_guard lock(mutex_);
  if (const auto fault = faults_.take(object, address, PropertyOperation::get)) {
    out = std::monostate{};
    return *fault;
  }
  return readLocked(object, address, out);
}

// A write takes one of two ways: straight to the device under the lock, or, for the buffer size of
// a device with a server link, to the server after the lock is released. Listeners are told only
// when the value really changed. The system object refuses every write.
Status AudioHardware::setPropertyData(ObjectID object, const PropertyAddress& address,
                                      const PropertyData& value) {
  bool changed = false;
  std::shared_ptr<SimulatedDevice> served;
  {
    std::lock_guard lock(mutex_);
    if (const auto fault = faults_.take(object, address, PropertyOperation::set)) return *fault;
    if (!objectExistsLocked(object)) return HardwareStatus::badObject;
    if (object == kSystemObject) return HardwareStatus::illegalOperation;
    const auto device = deviceLocked(object);
    if (address.selector == Selector::bufferFrameSize && device->serverLink()) {
      // The value goes through this check before the std::get further down, which throws on any
      // other type.
      if (const Status status = device->checkBufferFrameSize(value); status != kStatusOk) return status;
      // Holds the device for the part outside the lock, where it may no longer be in the map.
      served = device;
    } else {
      const Status status = device->write(address, value, changed);
      if (status != kStatusOk) return status;
    }
  }
  if (served) {
    // Outside the lock: the server answers only once every client of it
    // has heard of the new size.
    // A size the server takes later reaches the device through its watch.
    const std::uint32_t frames = std::get<std::uint32_t>(value);
    // Passed by reference, so the server link can report a size that is accepted but not running
    // yet; such a size is neither stored nor announced here.
    bool runsNow = true;
    const Status status = served->serverLink()->writeBufferFrameSize(frames, runsNow);
    if (status != kStatusOk) return status;
    // The exchange stores the size and returns the old one in a single step. Going from 512 to 256
    // notifies; writing 256 again does not.
    changed = runsNow && served->bufferFrameSize().exchange(frames, std::memory_order_relaxed) != frames;
  }
  // The notice carries the global address of the selector, whatever scope and element were
  // written.
  if (changed) listeners_.notify(object, globalAddress(address.selector));
  return kStatusOk;
}

Status AudioHardware::addPropertyListener(ObjectID object, const PropertyAddress& address,
                                          const PropertyListener& listener) {
  std::lock_guard lock(mutex_);
  if (const auto fault = faults_.take(object, address, PropertyOperation::listen)) return *fault;
  if (!objectExistsLocked(object)) return HardwareStatus::badObject;
  if (!listener) return HardwareStatus::illegalOperation;
  // Added under the lock that also guards the existence check, so an aggregate cannot vanish in
  // between; destroying it later removes the listener with the rest.
  listeners_.add(object, address, listener);
  return kStatusOk;
}

Status AudioHardware::removePropertyListener(ObjectID object, const PropertyAddress& address,
                                             const PropertyListener& listener) {
  {
    std::lock_guard lock(mutex_);
    // Adding and removing share one kind of fault, so a fault set for listening can hit either
    // call.
    if (const auto fault = faults_.take(object, address, PropertyOperation::listen)) return *fault;
    if (!objectExistsLocked(object)) return HardwareStatus::badObject;
  }
  // Outside the lock: removal waits for a delivery in progress, which may be
  // reading properties.
  return listeners_.remove(object, address, listener) ? kStatusOk
                                                      : HardwareStatus::illegalOperation;
}

// Everything is validated before the first change, so a refused description leaves the devices as
// they were, and the caller's id stays unknown on each failure. The new device is announced only
// after the lock is released.
Status AudioHardware::createAggregateDevice(const PlistDictionary& description, ObjectID& device) {
  device = kUnknownObject;
  {
    std::lock_guard lock(mutex_);
    if (const auto fault = faults_.take(HardwareCall::createAggregate)) return *fault;
    const std::string* uid = textEntry(description, AggregateKey::uid);
    // The UID must be present and new, because devices are found by it and a second one with the
    // same UID would stay hidden behind the first.
    if (uid == nullptr || uid->empty() || deviceWithUIDLocked(*uid) != kUnknownObject) {
      return HardwareStatus::illegalOperation;
    }
    std::vector<std::string> subDeviceUIDs;
    // A missing list is accepted and gives an aggregate without members, but one entry without a
    // UID refuses the whole description.
    if (const PlistValue* list = plistEntry(description, AggregateKey::subDevices)) {
      if (list->array() == nullptr) return HardwareStatus::illegalOperation;
      for (const auto& entry : *list->array()) {
        const std::string* subUID =
            entry.dictionary() != nullptr ? textEntry(*entry.dictionary(), AggregateKey::uid) : nullptr;
        if (subUID == nullptr) return HardwareStatus::illegalOperation;
        subDeviceUIDs.push_back(*subUID);
      }
    }
    const std::string* master = textEntry(description, AggregateKey::mainSubDevice);
    DeviceSpec identity;
    identity.uid = *uid;
    const std::string* name = textEntry(description, AggregateKey::name);
    identity.name = name != nullptr ? *name : "";
    const ObjectID id = nextObjectID();
    // Without a main sub-device named, the empty text leaves the choice to the builder, which
    // falls back on the first usable member.
    devices_[id] = buildAggregateLocked(id, identity, subDeviceUIDs, master ? *master : "",
                                        description);
    order_.push_back(id);
    // Marks the device as one that destroyAggregateDevice may remove; aggregates from the
    // blueprint are not entered here.
    createdAggregates_.insert(id);
    device = id;
  }
  listeners_.notify(kSystemObject, globalAddress(Selector::devices));
  return kStatusOk;
}

// Derives the aggregate's specification from its members: their streams and channel names are
// strung together in the order of the UIDs, and rates, buffer sizes and clock domain are copied
// from the master as they stand now. Called with mutex_ held, or from the constructor.
std::shared_ptr<SimulatedDevice> AudioHardware::buildAggregateLocked(
    ObjectID id, const DeviceSpec& identity, const std::vector<std::string>& uids,
    const std::string& masterUID, PlistDictionary composition) {
  DeviceSpec blueprint = identity;
  blueprint.transportType = TransportType::aggregate;
  blueprint.manufacturer = identity.manufacturer.value_or("ZX4 Simulation");
  // Emptied because the members' streams and names are appended below; any the identity brought
  // along would come first and shift every channel.
  blueprint.inputStreams.clear();
  blueprint.outputStreams.clear();
  blueprint.inputChannelNames.clear();
  blueprint.outputChannelNames.clear();
  blueprint.inputSignals.clear();
  blueprint.subDeviceUIDs = uids;
  std::vector<SimulatedDevice::SubDevice> subDevices;
  std::shared_ptr<SimulatedDevice> master;
  for (const auto& uid : uids) {
    auto member = deviceLocked(deviceWithUIDLocked(uid));
    // Aggregates do not nest, and a server's device runs on the server's
    // own cycle.
    if (member && (member->isAggregate() || member->serverLink())) member = nullptr;
    const bool active = member && member->alive().load(std::memory_order_relaxed);
    // A UID without a usable member is still listed, as inactive, but adds no streams or channels.
    subDevices.push_back({uid, member, std::make_unique<std::atomic<bool>>(active)});
    if (!member) continue;
    // The first usable member serves until the named one turns up. For A, B, C with master B, A is
    // taken, B replaces it and C changes nothing; if B is not usable, A stays.
    if (!master || uid == masterUID) master = member;
    PropertyData names;
    for (const PropertyScope scope : {Scope::input, Scope::output}) {
      PropertyData layout;
      // The status is not looked at, so a member has to answer the stream configuration in both
      // scopes: std::get throws on anything else.
      member->read({Selector::streamConfiguration, scope, kElementMain}, layout);
      auto& streams = scope == Scope::input ? blueprint.inputStreams : blueprint.outputStreams;
      auto& channelNames = scope == Scope::input ? blueprint.inputChannelNames : blueprint.outputChannelNames;
      for (const auto channels : std::get<StreamConfiguration>(layout).bufferChannels) streams.push_back(channels);
      const std::uint32_t count =
          scope == Scope::input ? member->inputChannelCount() : member->outputChannelCount();
      // Channels count from 1. A first member with 2 outputs and a second with 4 give the
      // aggregate channels 1-2 and 3-6.
      for (std::uint32_t channel = 1; channel <= count; ++channel) {
        PropertyData channelName;
        const bool named = member->read({Selector::elementName, scope, channel}, channelName) == kStatusOk;
        // A nameless channel gets an empty entry, which keeps the names after it in line with
        // their channels.
        channelNames.push_back(named ? std::get<std::string>(channelName) : "");
      }
    }
  }
  // With no usable member, the rates and sizes of the identity stay in force.
  if (master) {
    PropertyData value;
    master->read(globalAddress(Selector::availableNominalSampleRates), value);
    blueprint.sampleRates = std::get<std::vector<ValueRange>>(value);
    master->read(globalAddress(Selector::bufferFrameSizeRange), value);
    blueprint.bufferSizeRange = std::get<ValueRange>(value);
    master->read(globalAddress(Selector::clockDomain), value);
    blueprint.clockDomain = std::get<std::uint32_t>(value);
    blueprint.sampleRate = master->nominalRate().load(std::memory_order_relaxed);
    blueprint.bufferSize = master->bufferFrameSize().load(std::memory_order_relaxed);
  }
  return std::make_shared<SimulatedDevice>(id, blueprint, std::move(subDevices), std::move(composition));
}

// Takes the device out under the lock and deals with the listeners after it. From the moment it is
// erased no listener can be added to it, so removing them all afterwards leaves none behind.
Status AudioHardware::destroyAggregateDevice(ObjectID device) {
  {
    std::lock_guard lock(mutex_);
    if (const auto fault = faults_.take(HardwareCall::destroyAggregate)) return *fault;
    // An existing device that was not created through createAggregateDevice is refused as illegal;
    // an id that no device has is a bad object.
    if (!createdAggregates_.contains(device)) {
      return devices_.contains(device) ? HardwareStatus::illegalOperation : HardwareStatus::badObject;
    }
    // Set before the erase because others, such as a route taken earlier, may still share the
    // device and can see from this that it is gone.
    devices_.at(device)->alive().store(false, std::memory_order_relaxed);
    devices_.erase(device);
    std::erase(order_, device);
    createdAggregates_.erase(device);
  }
  listeners_.removeAllOf(device);
  listeners_.notify(kSystemObject, globalAddress(Selector::devices));
  return kStatusOk;
}

// Any selector other than the default input gives the output. Faults and overrides do not apply
// here, unlike in getPropertyData.
ObjectID AudioHardware::defaultDevice(PropertySelector selector) {
  std::lock_guard lock(mutex_);
  return selector == Selector::defaultInputDevice ? defaultInput_ : defaultOutput_;
}

// Collects what is needed to run a device: the shared device itself, its input sources and output
// sinks and, for a server's device, the link. On failure the caller's route is left untouched.
Status AudioHardware::routeFor(ObjectID device, DeviceRoute& route) {
  std::lock_guard lock(mutex_);
  auto found = deviceLocked(device);
  if (!found || !found->alive().load(std::memory_order_relaxed)) return HardwareStatus::badDevice;
  // The sources and sinks are appended, so a reused route would otherwise keep those of its former
  // device.
  route = DeviceRoute{};
  route.device = found;
  found->appendInputSources(route.inputs, nullptr);
  found->appendOutputSinks(route.outputs);
  if (const auto& link = found->serverLink()) {
    route.server = link;
    // For a server's device, the channel names double as the names of the ports to connect.
    route.capturePorts = found->spec().inputChannelNames;
    route.playbackPorts = found->spec().outputChannelNames;
  }
  return kStatusOk;
}

// Takes mutex_ itself, so it is not for use inside the Locked methods.
std::optional<Status> AudioHardware::takeUnitFault(UnitCall call, std::uint32_t property,
                                                   std::uint32_t scope, std::uint32_t element) {
  std::lock_guard lock(mutex_);
  return faults_.take(call, property, scope, element);
}

// Runs without mutex_, as the other notifications in this file do once they have released it.
void AudioHardware::notify(const std::vector<std::pair<ObjectID, PropertyAddress>>& notices) {
  for (const auto& [object, address] : notices) listeners_.notify(object, address);
}

}  // namespace zx4::platform
