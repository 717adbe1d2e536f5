#pragma once
// One simulated device: its fixed description, its settable properties, its
// input signal generators and its output history; for an aggregate, its
// sub-devices. Property reads and writes happen under the hardware's lock.
//
// Shared with the audio thread: the nominal rate, buffer size and alive flag
// are atomics (relaxed: each is a value of its own that the render loop reads
// once per buffer); the generators and histories are reached through the
// channel sources and sinks a unit resolves before it starts, and live as
// long as the device object, which a running unit keeps alive.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/device_set_spec.hpp"
#include "platform/hal_types.hpp"
#include "platform/output_history.hpp"
#include "platform/server_link.hpp"
#include "platform/signal_generator.hpp"

namespace zx4::platform {

struct InputChannelSource {
  const SignalGenerator* generator = nullptr;
  const std::atomic<bool>* connected = nullptr;  // silent while false
};

struct OutputChannelSink {
  OutputHistory* history = nullptr;
};

class SimulatedDevice {
 public:
  struct SubDevice {
    std::string uid;
    std::shared_ptr<SimulatedDevice> device;  // null: not present on this machine
    std::unique_ptr<std::atomic<bool>> active;
  };

  SimulatedDevice(ObjectID id, const DeviceSpec& blueprint);
  // An aggregate of `subDevices` (in order) described by `composition`; its
  // blueprint holds the concatenated channels and its clock master's rates.
  SimulatedDevice(ObjectID id, const DeviceSpec& blueprint, std::vector<SubDevice> subDevices,
                  PlistDictionary composition);

  ObjectID id() const { return id_; }
  const std::optional<std::string>& uid() const { return spec_.uid; }
  bool isAggregate() const { return spec_.transportType == TransportType::aggregate; }
  const DeviceSpec& spec() const { return spec_; }
  // Set for a device a real audio server serves; null for the simulation's.
  const std::shared_ptr<ServerLink>& serverLink() const { return serverLink_; }
  void setServerLink(std::shared_ptr<ServerLink> link) { serverLink_ = std::move(link); }
  std::uint32_t inputChannelCount() const { return spec_.inputChannelCount(); }
  std::uint32_t outputChannelCount() const { return spec_.outputChannelCount(); }

  bool has(const PropertyAddress& address) const;
  Status read(const PropertyAddress& address, PropertyData& out) const;
  // `changed` tells whether listeners must hear of it.
  Status write(const PropertyAddress& address, const PropertyData& value, bool& changed);
  // Whether a write of that buffer size would be taken (nothing is written).
  Status checkBufferFrameSize(const PropertyData& value) const;

  std::atomic<double>& nominalRate() { return nominalRate_; }
  std::atomic<std::uint32_t>& bufferFrameSize() { return bufferFrameSize_; }
  std::atomic<bool>& alive() { return alive_; }

  SignalGenerator* inputGenerator(std::uint32_t channel);
  // From now on each output channel keeps its newest `frames` samples; none
  // are kept until this is called. Only the first call counts, and it must
  // come before a unit renders to the device.
  void keepOutputHistory(std::uint32_t frames);
  // Null when no history is kept. Allocates the histories on first use; never
  // while a unit renders to them.
  OutputHistory* outputHistory(std::uint32_t channel);

  // The channels a unit running on this device reads and plays, in order.
  void appendInputSources(std::vector<InputChannelSource>& sources,
                          const std::atomic<bool>* connected);
  void appendOutputSinks(std::vector<OutputChannelSink>& sinks);

  std::vector<SubDevice>& subDevices() { return subDevices_; }

 private:
  Status readString(const std::optional<std::string>& text, PropertyData& out) const;
  Status readChannelName(const PropertyAddress& address, PropertyData& out) const;
  std::vector<std::uint32_t> activeSubDeviceIDs() const;
  Status writeNominalRate(const PropertyData& value, bool& changed);
  Status writeBufferFrameSize(const PropertyData& value, bool& changed);

  const ObjectID id_;
  DeviceSpec spec_;
  std::atomic<double> nominalRate_;
  std::atomic<std::uint32_t> bufferFrameSize_;
  std::atomic<bool> alive_;
  std::vector<std::unique_ptr<SignalGenerator>> generators_;
  std::uint32_t historyFrames_ = 0;
  std::vector<std::unique_ptr<OutputHistory>> histories_;
  std::vector<SubDevice> subDevices_;
  PlistDictionary composition_;
  std::shared_ptr<ServerLink> serverLink_;
};

}  // namespace zx4::platform
