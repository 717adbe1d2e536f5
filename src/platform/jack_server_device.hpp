#pragma once
// How a JACK server appears as one device of the hardware layer: named
// after the server and the library that serves it ("JACK (default)",
// "PipeWire's JACK (default)"), UID "jack:<server>" either way, its physical
// capture ports as input channels and its physical playback ports as output
// channels (named after the ports, in the server's order), its sample rate
// as the nominal and only rate, its buffer size within what a server takes,
// and a clock domain of its own.

#include <jack/jack.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/device_set_spec.hpp"
#include "platform/jack_server_naming.hpp"

namespace zx4::platform {

inline constexpr std::uint32_t kJackMinimumBufferFrames = 16;
inline constexpr std::uint32_t kJackMaximumBufferFrames = 4096;

struct JackServerState {
  JackImplementation implementation = JackImplementation::jack2;
  double sampleRate = 0.0;
  std::uint32_t bufferFrames = 0;
  std::vector<std::string> capturePorts;   // full port names
  std::vector<std::string> playbackPorts;

  friend bool operator==(const JackServerState&, const JackServerState&) = default;
};

// Reads the server the client is connected to, through this process's libjack.
JackServerState readJackServerState(jack_client_t* client);

std::string jackDeviceUID(const std::string& serverName);
// Non-zero, and the same for one server name at every start.
std::uint32_t jackClockDomain(const std::string& serverName);

DeviceSpec jackDeviceSpec(const std::string& serverName, const JackServerState& state);

}  // namespace zx4::platform
