/*
 * Turns a connected JACK client into the device description the hardware layer shows. The server
 * is first read into a plain state value; the spec is then built from that value and the server
 * name alone, with no further library call. UID and clock domain depend only on the name, so they
 * stay the same when rate, buffer or ports change.
 */
#include "platform/jack_server_device.hpp"

#include <algorithm>

namespace zx4::platform {
namespace {

std::vector<std::string> physicalPorts(jack_client_t* client, unsigned long direction) {
  std::vector<std::string> names;
  // Null here means no port matched, which gives an empty list.
  const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | direction);
  if (ports == nullptr) return names;
  for (const char** port = ports; *port != nullptr; ++port) names.emplace_back(*port);
  // The names are copied by now, so the library's array can go.
  jack_free(static_cast<void*>(ports));
  return names;
}

}  // namespace

JackServerState readJackServerState(jack_client_t* client) {
  JackServerState state;
  state.implementation = loadedJackImplementation();
  state.sampleRate = jack_get_sample_rate(client);
  state.bufferFrames = jack_get_buffer_size(client);
  // A physical port that outputs audio into the graph is a capture port.
  state.capturePorts = physicalPorts(client, JackPortIsOutput);
  state.playbackPorts = physicalPorts(client, JackPortIsInput);
  return state;
}

std::string jackDeviceUID(const std::string& serverName) { return "jack:" + serverName; }

std::uint32_t jackClockDomain(const std::string& serverName) {
  // FNV-1a of the name, kept clear of the small numbers fixtures use.
  std::uint32_t hash = 2166136261u;
  // Without the cast, bytes above 0x7F would sign-extend where char is signed and hash differently
  // there.
  for (const char c : serverName) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  // The fixed top byte keeps the result non-zero: hash 0x811C9DC5 gives 0x4A1C9DC5.
  return 0x4A000000u | (hash & 0x00FFFFFFu);
}

DeviceSpec jackDeviceSpec(const std::string& serverName, const JackServerState& state) {
  DeviceSpec spec;
  spec.name = jackServerTitle(state.implementation) + " (" + serverName + ")";
  spec.manufacturer = jackServerMaker(state.implementation);
  spec.uid = jackDeviceUID(serverName);
  spec.transportType = TransportType::jackServer;
  spec.clockDomain = jackClockDomain(serverName);
  // Two capture ports give {2}; with none, the default stays.
  if (!state.capturePorts.empty()) spec.inputStreams = {static_cast<std::uint32_t>(state.capturePorts.size())};
  if (!state.playbackPorts.empty()) spec.outputStreams = {static_cast<std::uint32_t>(state.playbackPorts.size())};
  spec.inputChannelNames = state.capturePorts;
  spec.outputChannelNames = state.playbackPorts;
  spec.sampleRate = state.sampleRate;
  spec.sampleRates = {{state.sampleRate, state.sampleRate}};
  // The range below always includes this size: 8192 frames give 16 to 8192.
  spec.bufferSize = state.bufferFrames;
  // A server may run beyond these bounds; it is then shown as it runs.
  spec.bufferSizeRange = {static_cast<double>(std::min(kJackMinimumBufferFrames, state.bufferFrames)),
                          static_cast<double>(std::max(kJackMaximumBufferFrames, state.bufferFrames))};
  return spec;
}

}  // namespace zx4::platform
