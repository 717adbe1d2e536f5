/*
 * Takes a snapshot of one device's identity and kind, and answers questions from that snapshot.
 * The transport type decides whether it is an aggregate, built in or served by an audio server;
 * later changes to the device do not show until it is probed again.
 */
#include "devices/device_topology.hpp"

#include <algorithm>

#include "devices/device_query_helper.hpp"
#include "platform/audio_hardware.hpp"
#include "platform/audio_servers.hpp"

namespace zx4 {
namespace {

std::uint32_t readUInt32OrZero(platform::AudioHardware& hardware, std::uint32_t deviceID,
                               platform::PropertySelector selector) {
  const auto read = hardware.read<std::uint32_t>(deviceID, {selector});
  return read.succeeded() ? *read.value : 0;
}

}  // namespace

DeviceTopology DeviceTopology::probe(platform::AudioHardware& hardware, std::uint32_t deviceID) {
  const std::uint32_t transport = readUInt32OrZero(hardware, deviceID, platform::Selector::transportType);
  DeviceTopology topology;
  topology.deviceID = deviceID;
  topology.uid = DeviceQueryHelper::getDeviceUID(hardware, deviceID);
  topology.name = DeviceQueryHelper::getDeviceName(hardware, deviceID);
  // Only an aggregate is asked for sub-devices; for others the list stays empty, so contains
  // answers false.
  if (transport == platform::TransportType::aggregate) {
    topology.subDeviceUIDs =
        DeviceQueryHelper::getAggregateSubDeviceUIDs(hardware, deviceID).value_or(std::vector<std::string>{});
  }
  topology.clockDomain = readUInt32OrZero(hardware, deviceID, platform::Selector::clockDomain);
  topology.isAggregate = transport == platform::TransportType::aggregate;
  topology.isBuiltIn = transport == platform::TransportType::builtIn;
  if (const auto* kind = platform::audioServerKindOf(transport)) topology.serverKind = kind->name();
  return topology;
}

std::string DeviceTopology::label() const {
  return name ? *name : "device " + std::to_string(deviceID);
}

std::string DeviceTopology::described() const {
  // Aggregate is tested before the server kind. A plain device 42 named Desk gives "Desk" (device
  // 42, physical); without a name, the quoted part reads "device 42".
  return "\"" + label() + "\" (device " + std::to_string(deviceID) + ", " +
         (isAggregate ? "aggregate" : serverKind ? *serverKind : "physical") + ")";
}

bool DeviceTopology::contains(const DeviceTopology& other) const {
  // Without a UID there is nothing to match, and the dereference below needs one.
  if (!other.uid) return false;
  return std::find(subDeviceUIDs.begin(), subDeviceUIDs.end(), *other.uid) != subDeviceUIDs.end();
}

}  // namespace zx4
