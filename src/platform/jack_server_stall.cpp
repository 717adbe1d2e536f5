#include "platform/jack_server_stall.hpp"

#include <unistd.h>

#include "platform/jack_server_device.hpp"
#include "platform/jack_server_socket.hpp"

namespace zx4::platform {
namespace {

// JACK 2's libjack keeps its metadata database, and the lock every client's
// open takes, in a folder of the user's in /dev/shm; a program stopped or
// ended inside that lock holds every later open of the user.
std::string openAdvice() {
  if (pipeWireJackLibrary()) return "Restart PipeWire, then ZX4.";
  return "A JACK program of this user may hold the library's lock, stopped or ended inside it: resume it or quit "
         "it. If none does, quit every JACK program and the server, remove /dev/shm/jack_db-" +
         std::to_string(::getuid()) + ", start the server again and restart ZX4.";
}

}  // namespace

const char* jackCallText(JackCallKind kind) { return kind == JackCallKind::open ? "open" : "close"; }

ServerStall jackServerStall(const std::string& serverName, JackCallKind kind, std::chrono::seconds waited) {
  const std::string server = "JACK server \"" + serverName + "\"";
  const std::string since = std::to_string(waited.count()) + " s";
  if (kind == JackCallKind::open) {
    return {jackDeviceUID(serverName), "ZX4 has waited " + since + " for the JACK library to open its client of " +
                                           server + ", which runs, so the server is not listed. " + openAdvice()};
  }
  return {jackDeviceUID(serverName), "ZX4 has waited " + since + " for the JACK library to close its client of " +
                                         server + ", which runs; until it does, ZX4 cannot open a client of the "
                                         "server again. Restart ZX4."};
}

}  // namespace zx4::platform
