#pragma once
// The kinds of real audio server the hardware layer follows (server_link.hpp).
// A kind is its own files: a ServerWatch that lists the server as a device
// while it runs and is that device's ServerLink, the output unit's
// ServerUnitClient, and the device's description; and one row in
// audio_servers.cpp.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zx4::platform {

class AudioHardware;

struct AudioServerKind {
  // How sentences name the kind: "JACK server" ("PipeWire's JACK server"
  // when PipeWire serves JACK's API).
  std::string (*name)();
  // The transport type its devices report.
  std::uint32_t transportType;
  // Follows the server the environment names.
  void (*watch)(AudioHardware& hardware, std::chrono::milliseconds firstLook);
  // The name of that server, and the UID its device has while it runs.
  std::string (*followedServer)();
  std::string (*deviceUID)(const std::string& serverName);
  // A server of the kind as an operator reads it: `JACK server "default"`.
  std::string (*described)(const std::string& serverName);
};

// A server followed by one of the kinds, named as an operator reads it:
// `JACK server "default"`, with the UID of its device.
struct FollowedServer {
  std::string description;
  std::string deviceUID;
};

std::span<const AudioServerKind> audioServerKinds();
// The kind whose devices report `transportType`; null for any other device.
const AudioServerKind* audioServerKindOf(std::uint32_t transportType);
// The followed server whose device has `uid`, whether it runs or not; none
// when `uid` names no followed server.
std::optional<FollowedServer> followedServerWithUID(const std::string& uid);
// Starts every kind's watch.
void watchAudioServers(AudioHardware& hardware, std::chrono::milliseconds firstLook);

}  // namespace zx4::platform
