// The JACK server as a kind of audio server (audio_servers.hpp): its watch
// on the hardware layer, and the output units' clients of it.

#include <algorithm>
#include <chrono>

#include "common/logging/log.hpp"
#include "platform/audio_hardware.hpp"
#include "platform/jack_client.hpp"
#include "platform/jack_server_watch.hpp"
#include "platform/jack_unit_client.hpp"

namespace zx4::platform {

std::unique_ptr<ServerUnitClient> JackServerWatch::openUnitClient(const ServerUnitClient::Ports& ports,
                                                                  ServerUnitClient::Cycle cycle, void* context,
                                                                  ServerRefusal& refusal) {
  // The unit's client opens alone in the process (jack_client.hpp): the
  // watch closes its own meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + kAloneWithin;
  stepAside(deadline);
  struct ComeBack {
    JackServerWatch& watch;
    ~ComeBack() { watch.comeBack(); }
  } comeBack{*this};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (!waitForNoJackClient(std::max(left, std::chrono::milliseconds{0}))) {
    Log::audio().warning("Another JACK client of ZX4 is still open as its engine's client opens; the engine's may "
                         "then run no cycle, and is opened again if so",
                         {{"server", serverName_}});
  }
  return JackUnitClient::open(serverName_, ports, cycle, context, unitClientFrames_.load(std::memory_order_relaxed),
                              refusal);
}

void watchJackServer(AudioHardware& hardware, const std::string& serverName, std::chrono::milliseconds firstLook,
                     std::chrono::milliseconds stalledAfter) {
  hardware.watchServer(std::make_shared<JackServerWatch>(hardware, serverName, stalledAfter), firstLook);
}

}  // namespace zx4::platform
