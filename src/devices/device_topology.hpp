#pragma once
// What the device plan and the clock advisory know of one device.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zx4 {

namespace platform {
class AudioHardware;
}

struct DeviceTopology {
  std::uint32_t deviceID = 0;
  std::optional<std::string> uid;   // none when unreadable
  std::optional<std::string> name;  // none when unreadable or empty
  bool isAggregate = false;
  bool isBuiltIn = false;
  // A server device, served by an audio server of this kind ("JACK
  // server", "PipeWire's JACK server"): its own clock, driven by the
  // server's cycle, so it never joins another device in an aggregate. None
  // for any other device.
  std::optional<std::string> serverKind;
  std::vector<std::string> subDeviceUIDs;  // an aggregate's, in its order
  std::uint32_t clockDomain = 0;           // 0 when unreadable or not reported

  // Reads the device now; unreadable properties become absent or 0.
  static DeviceTopology probe(platform::AudioHardware& hardware, std::uint32_t deviceID);

  // The name, or "device " + id when there is none.
  std::string label() const;
  bool isServerDevice() const { return serverKind.has_value(); }
  // "\"<label>\" (device <id>, aggregate|<server kind>|physical)".
  std::string described() const;
  // Whether this aggregate lists `other`'s UID among its sub-devices.
  bool contains(const DeviceTopology& other) const;

  friend bool operator==(const DeviceTopology&, const DeviceTopology&) = default;
};

}  // namespace zx4
