#pragma once
// The simulated audio hardware layer: a system object with its device list
// and default devices, property reads and writes with status codes, property
// listeners, and private aggregate devices built from a description. It
// stands in for the operating system's audio hardware layer on machines that
// have none, and it is what tests drive: they step it, feed its inputs with
// test signals, read back its outputs and inject faults.
//
// Every call may come from any thread; one lock guards the device table and
// the fault tables. Listener deliveries run on a pool of their own, never
// under that lock. The audio thread never takes the lock: output units
// resolve what they need before they start (see output_unit.hpp).

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/device_set_spec.hpp"
#include "platform/hal_types.hpp"
#include "platform/hardware_faults.hpp"
#include "platform/property_listeners.hpp"
#include "platform/server_link.hpp"
#include "platform/simulated_device.hpp"

namespace zx4::platform {

class OutputUnit;
class ServerWatch;

// Description keys of an aggregate device and of its sub-devices.
namespace AggregateKey {
inline constexpr const char* uid = "uid";
inline constexpr const char* name = "name";
inline constexpr const char* isPrivate = "private";
inline constexpr const char* subDevices = "subdevices";
inline constexpr const char* mainSubDevice = "master";
inline constexpr const char* driftCompensation = "drift";
inline constexpr const char* driftCompensationQuality = "drift quality";
}  // namespace AggregateKey

// How started output units are clocked: by their own render thread at the
// device's cadence, or by the test, one buffer per step.
enum class ClockMode { realTime, manual };

// What an output unit needs of its current device, resolved before it starts.
struct DeviceRoute {
  std::shared_ptr<SimulatedDevice> device;  // keeps sources and sinks alive
  std::vector<InputChannelSource> inputs;
  std::vector<OutputChannelSink> outputs;
  // A device a real server serves: the server, and its physical ports, in
  // channel order, that the unit's ports connect to. Empty otherwise.
  std::shared_ptr<ServerLink> server;
  std::vector<std::string> capturePorts;
  std::vector<std::string> playbackPorts;
};

class AudioHardware {
 public:
  explicit AudioHardware(const DeviceSetSpec& blueprint);
  ~AudioHardware();
  AudioHardware(const AudioHardware&) = delete;
  AudioHardware& operator=(const AudioHardware&) = delete;

  // ---- The hardware layer's calls.
  bool hasProperty(ObjectID object, const PropertyAddress& address);
  Status getPropertyDataSize(ObjectID object, const PropertyAddress& address,
                             std::uint32_t& size);
  Status getPropertyData(ObjectID object, const PropertyAddress& address, PropertyData& out);
  Status setPropertyData(ObjectID object, const PropertyAddress& address,
                         const PropertyData& value);
  Status addPropertyListener(ObjectID object, const PropertyAddress& address,
                             const PropertyListener& listener);
  Status removePropertyListener(ObjectID object, const PropertyAddress& address,
                                const PropertyListener& listener);
  Status createAggregateDevice(const PlistDictionary& description, ObjectID& device);
  Status destroyAggregateDevice(ObjectID device);

  // A typed read: a value of another shape counts as a bad size.
  template <typename T>
  PropertyRead<T> read(ObjectID object, const PropertyAddress& address) {
    PropertyData data;
    PropertyRead<T> result;
    result.status = getPropertyData(object, address, data);
    if (result.status != kStatusOk || std::holds_alternative<std::monostate>(data)) return result;
    if (const T* value = std::get_if<T>(&data)) {
      result.value = *value;
    } else {
      result.status = HardwareStatus::badPropertySize;
    }
    return result;
  }

  // ---- The simulation's controls.
  ObjectID deviceWithUID(const std::string& uid);
  void setDefaultDevice(PropertySelector selector, ObjectID device);  // 0: none
  bool setInputSignal(ObjectID device, std::uint32_t channel, const SignalSpec& signal);
  // The device's output channels keep their newest `frames` samples from the
  // next unit started on it (nothing is kept otherwise); false for an unknown
  // device.
  bool keepOutputHistory(ObjectID device, std::uint32_t frames);
  // The newest `frames` samples the device's output channel played, up to
  // what it keeps.
  std::vector<float> recentOutput(ObjectID device, std::uint32_t channel, std::uint32_t frames);
  // The device stops being alive and its I/O halts; aggregates that hold it
  // lose it as an active sub-device.
  void killDevice(ObjectID device);
  // Killed, then gone from the device list: its id answers '!obj'.
  void removeDevice(ObjectID device);
  // The device's rate changes behind the engine's back.
  void changeNominalRate(ObjectID device, double rate);
  void signalProcessorOverload(ObjectID device);
  // The aggregate loses the sub-device with that UID (its channels fall
  // silent).
  void loseSubDevice(ObjectID aggregate, const std::string& uid);
  // A fixed answer for one property, in place of the device's own.
  void overrideProperty(ObjectID object, const PropertyAddress& address, PropertyData value);
  void injectFault(PropertyFault fault);
  void injectFault(UnitFault fault);
  void injectFault(HardwareFault fault);
  void failInputRenders(Status status, int count) { renderFaults_.failInputRenders(status, count); }
  void delayCallbacks(std::chrono::nanoseconds lateness, int count) {
    renderFaults_.delayCallbacks(lateness, count);
  }
  void clearFaults();
  std::size_t listenerCount(ObjectID object) const { return listeners_.countFor(object); }

  void setClockMode(ClockMode mode);
  ClockMode clockMode() const;
  // Manual clock: renders `count` buffers on every started unit, on the
  // calling thread. Returns how many buffers were rendered in all.
  std::size_t renderBuffers(unsigned count);

  // ---- Devices that a real audio server serves (server_link.hpp).
  // Listed after the devices there are; its writes of the buffer size go to
  // the server.
  ObjectID addServerDevice(const DeviceSpec& spec, std::shared_ptr<ServerLink> link);
  // The server now runs as `spec` says: listeners hear what changed.
  void updateServerDevice(ObjectID device, const DeviceSpec& spec);
  // The server is gone: the device dies (its listeners hear it) and leaves
  // the device list; its id still answers, not alive, so that whoever ran on
  // it can tell. A server that comes back is listed anew.
  void loseServerDevice(ObjectID device);
  // Follows a server from now on (audio_servers.hpp registers the kinds);
  // waits at most `firstLook` for a running server to be listed.
  void watchServer(std::shared_ptr<ServerWatch> watch, std::chrono::milliseconds firstLook);
  // A server's watch reports that its client library does not answer, and
  // takes that back; listeners of the system object's serverStalls hear
  // both.
  void reportServerStall(const ServerStall& stall);
  void clearServerStall(const std::string& deviceUID);
  std::vector<ServerStall> serverStalls() const;

  // ---- For the output unit.
  std::optional<Status> takeUnitFault(UnitCall call, std::uint32_t property = 0,
                                      std::uint32_t scope = 0, std::uint32_t element = 0);
  RenderFaults& renderFaults() { return renderFaults_; }
  StartHold& unitStartHold() { return unitStartHold_; }
  // '!dev' when the device is unknown or not alive.
  Status routeFor(ObjectID device, DeviceRoute& route);
  ObjectID defaultDevice(PropertySelector selector);
  void unitStarted(OutputUnit* unit);
  void unitStopped(OutputUnit* unit);

 private:
  using OverrideKey = std::tuple<ObjectID, PropertySelector, PropertyScope, PropertyElement>;

  ObjectID nextObjectID();
  ObjectID deviceWithUIDLocked(const std::string& uid) const;
  std::shared_ptr<SimulatedDevice> deviceLocked(ObjectID id) const;
  bool objectExistsLocked(ObjectID object) const;
  Status readSystemLocked(const PropertyAddress& address, PropertyData& out) const;
  Status readLocked(ObjectID object, const PropertyAddress& address, PropertyData& out);
  bool hasLocked(ObjectID object, const PropertyAddress& address);
  std::shared_ptr<SimulatedDevice> buildAggregateLocked(ObjectID id, const DeviceSpec& identity,
                                                        const std::vector<std::string>& uids,
                                                        const std::string& masterUID,
                                                        PlistDictionary composition);
  void dropFromAggregatesLocked(const SimulatedDevice& device,
                                std::vector<std::pair<ObjectID, PropertyAddress>>& notices);
  void notify(const std::vector<std::pair<ObjectID, PropertyAddress>>& notices);

  mutable std::mutex mutex_;
  std::map<ObjectID, std::shared_ptr<SimulatedDevice>> devices_;
  std::vector<ObjectID> order_;  // the device list, in system order
  std::set<ObjectID> createdAggregates_;
  ObjectID defaultInput_ = kUnknownObject;
  ObjectID defaultOutput_ = kUnknownObject;
  ObjectID lastObjectID_ = kSystemObject;
  std::map<OverrideKey, PropertyData> overrides_;
  FaultTable faults_;
  RenderFaults renderFaults_;
  StartHold unitStartHold_;
  ClockMode clockMode_ = ClockMode::realTime;
  std::set<OutputUnit*> startedUnits_;
  PropertyListeners listeners_;
  std::vector<std::shared_ptr<ServerWatch>> serverWatches_;
  std::map<std::string, ServerStall> serverStalls_;  // by device UID
};

// The process's audio hardware, as the entry builds it: from the fixture
// named by ZX4_SIM_DEVICES or from the default set, with the audio servers
// watched. The entry owns it and hands it to the engine, the lifecycle, the
// routes and the device listing, as it does the log sinks.
std::shared_ptr<AudioHardware> processAudioHardware();

}  // namespace zx4::platform
