/*
 * Finds and starts the kinds of audio server through one constant table of function pointers. The
 * lookups and the start-up loop all walk that table, so a new row is enough for them to cover
 * another kind.
 */
#include "platform/audio_servers.hpp"

#include <array>

#include "platform/hal_types.hpp"
#include "platform/jack_client.hpp"
#include "platform/jack_server_device.hpp"
#include "platform/jack_server_naming.hpp"
#include "platform/jack_server_watch.hpp"

namespace zx4::platform {
namespace {

void watchJackFromEnvironment(AudioHardware& hardware, std::chrono::milliseconds firstLook) {
  watchJackServer(hardware, jackServerFromEnvironment(), firstLook);
}

// The values are matched to the struct's fields by position. The UID and description functions
// share a signature, so swapping them would still compile.
const std::array kKinds{
    AudioServerKind{&jackServerKindName, TransportType::jackServer, &watchJackFromEnvironment,
                    &jackServerFromEnvironment, &jackDeviceUID, &describedJackServer},
};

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
    // The UID is worked out from the server's name alone, so no running server is needed for a
    // match.
    if (kind.deviceUID(server) != uid) continue;
    return FollowedServer{kind.described(server), uid};
  }
  return std::nullopt;
}

void watchAudioServers(AudioHardware& hardware, std::chrono::milliseconds firstLook) {
  for (const auto& kind : kKinds) kind.watch(hardware, firstLook);
}

}  // namespace zx4::platform
