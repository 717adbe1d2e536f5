#pragma once
// What a simulated machine is made of: its devices and default devices, as
// the built-in default set or a JSON fixture (docs/SIMULATED_DEVICES.md)
// describes them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/typed_error.hpp"
#include "platform/hal_types.hpp"
#include "platform/signal_generator.hpp"

namespace zx4::platform {

struct DeviceSpec {
  std::optional<ObjectID> id;  // none: the next free id
  std::optional<std::string> name;          // none: the read fails
  std::optional<std::string> manufacturer;  // none: the read fails
  std::optional<std::string> uid;           // none: the read fails
  std::uint32_t transportType = TransportType::usb;
  std::uint32_t clockDomain = 0;
  std::vector<std::uint32_t> inputStreams;   // channels per stream
  std::vector<std::uint32_t> outputStreams;
  std::vector<std::string> inputChannelNames;  // empty text: unnamed
  std::vector<std::string> outputChannelNames;
  double sampleRate = 48000.0;
  std::vector<ValueRange> sampleRates{{44100.0, 44100.0}, {48000.0, 48000.0}};
  std::uint32_t bufferSize = 512;
  ValueRange bufferSizeRange{32.0, 4096.0};
  bool alive = true;
  std::vector<SignalSpec> inputSignals;  // per input channel; the rest are silent
  // A non-empty list makes this an existing aggregate of those devices, in
  // this order; its channels are theirs.
  std::vector<std::string> subDeviceUIDs;

  std::uint32_t inputChannelCount() const;
  std::uint32_t outputChannelCount() const;
};

struct DeviceSetSpec {
  std::vector<DeviceSpec> devices;
  // UIDs of the default devices; none: the first device with channels in
  // that direction; an empty text: no default device.
  std::optional<std::string> defaultInputUID;
  std::optional<std::string> defaultOutputUID;
};

enum class DeviceFixtureErrorCase { unreadable, invalid };

class DeviceFixtureError : public TypedError<DeviceFixtureErrorCase> {
 public:
  using TypedError::TypedError;
};

// "ZX4 Virtual Interface" (16 in, 16 out, 48 kHz, 512 frames) and, on a
// clock of its own, "ZX4 Virtual Output" (2 out).
DeviceSetSpec defaultDeviceSet();

// Throws DeviceFixtureError with a sentence naming what is wrong.
DeviceSetSpec parseDeviceFixture(std::string_view json);
DeviceSetSpec loadDeviceFixture(const std::string& path);

// The set named by ZX4_SIM_DEVICES, else the default set.
DeviceSetSpec deviceSetFromEnvironment();

}  // namespace zx4::platform
