#include "platform/audio_servers.hpp"

#include <array>

#include "platform/hal_types.hpp"
#include "platform/jack_client.hpp"
#include "platform/jack_server_device.hpp"
#include "platform/jack_server_socket.hpp"
#include "platform/jack_server_watch.hpp"

namespace zx4::platform {
namespace {

void watchJackFromEnvironment(AudioHardware& hardware, std::chrono::milliseconds firstLook) {
  watchJackServer(hardware, jackServerFromEnvironment(), firstLook);
}

const std::array kKinds{
    AudioServerKind{"JACK server", TransportType::jackServer, &watchJackFromEnvironment, &jackServerFromEnvironment,
                    &jackDeviceUID},
};

// PipeWire's libjack serves under JACK's names; an operator knows that
// server as PipeWire.
std::string describedKind(const AudioServerKind& kind) {
  if (kind.transportType == TransportType::jackServer && pipeWireJackLibrary()) return "PipeWire's JACK server";
  return kind.name;
}

}  // namespace

std::span<const AudioServerKind> audioServerKinds() { return kKinds; }

const AudioServerKind* audioServerKindOf(std::uint32_t transportType) {
  for (const auto& kind : kKinds) {
    if (kind.transportType == transportType) return &kind;
  }
  return nullptr;
}

std::optional<FollowedServer> followedServerWithUID(const std::string& uid) {
  for (const auto& kind : kKinds) {
    const std::string server = kind.followedServer();
    if (kind.deviceUID(server) != uid) continue;
    return FollowedServer{describedKind(kind) + " \"" + server + "\"", uid, kind.name};
  }
  return std::nullopt;
}

void watchAudioServers(AudioHardware& hardware, std::chrono::milliseconds firstLook) {
  for (const auto& kind : kKinds) kind.watch(hardware, firstLook);
}

}  // namespace zx4::platform
