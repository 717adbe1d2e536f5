// The JACK server as a kind of audio server (audio_servers.hpp): its watch
// on the hardware layer, and the output units' clients of it.

#include "platform/audio_hardware.hpp"
#include "platform/jack_server_watch.hpp"
#include "platform/jack_unit_client.hpp"

namespace zx4::platform {

std::unique_ptr<ServerUnitClient> JackServerWatch::openUnitClient(const ServerUnitClient::Ports& ports,
                                                                  ServerUnitClient::Cycle cycle, void* context,
                                                                  ServerRefusal& refusal) {
  return JackUnitClient::open(serverName_, ports, cycle, context, refusal);
}

void watchJackServer(AudioHardware& hardware, const std::string& serverName, std::chrono::milliseconds firstLook,
                     std::chrono::milliseconds stalledAfter) {
  hardware.watchServer(std::make_shared<JackServerWatch>(hardware, serverName, stalledAfter), firstLook);
}

}  // namespace zx4::platform
