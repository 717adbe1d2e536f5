#include "platform/jack_server_stall.hpp"

#include "platform/jack_server_device.hpp"
#include "platform/jack_server_naming.hpp"
#include "platform/jack_server_socket.hpp"

namespace zx4::platform {
namespace {

// An open that does not return is all ZX4 sees: the server may be frozen or
// only slow, or another JACK program of the user may hold the library's
// lock. The advice harms none of them: it removes nothing of a server's.
std::string openAdvice() {
  if (pipeWireJackLibrary()) return "If it stays so, restart PipeWire, then ZX4.";
  return "If it stays so, restart the JACK server (or resume or quit a stopped JACK program of this user), then "
         "restart ZX4.";
}

}  // namespace

const char* jackCallText(JackCallKind kind) { return kind == JackCallKind::open ? "open" : "close"; }

ServerStall jackServerStall(const std::string& serverName, JackCallKind kind, std::chrono::seconds waited,
                            bool serverStopped) {
  const std::string server = describedJackServer(serverName);
  const std::string since = std::to_string(waited.count()) + " s";
  if (kind == JackCallKind::open) {
    return {jackDeviceUID(serverName), "ZX4 has waited " + since + " for the JACK library to open its client of " +
                                           server + ": the server does not answer (it may be frozen or only slow, or "
                                           "another JACK program of this user may hold the library's lock), so it "
                                           "is not listed until it does. " + openAdvice()};
  }
  const std::string closing = "ZX4 has waited " + since + " for the JACK library to close its client of " + server;
  if (processEnding()) {
    return {jackDeviceUID(serverName), closing + " while ZX4 ends: it ends without waiting for it, and the server "
                                                 "lets go of the client of a process that has ended."};
  }
  if (serverStopped) {
    return {jackDeviceUID(serverName), closing + ", which is stopped by a signal: the close returns once the server "
                                                 "goes on or ends, and until then ZX4 cannot open a client of it "
                                                 "again. Resume the server, or restart it."};
  }
  return {jackDeviceUID(serverName), closing + ", which runs; until it does, ZX4 cannot open a client of the server "
                                               "again. Restart ZX4."};
}

// Nothing of what made the server refuse reaches ZX4 (libjack's status
// says only that the server failed), so the sentence gives no advice.
ServerStall jackServerRefusal(const std::string& serverName) {
  return {jackDeviceUID(serverName),
          describedJackServer(serverName) + " runs but refuses ZX4's client: every open of it fails, so the server "
          "is not listed. ZX4 keeps trying, and lists the server (and starts the engine on it when it is the chosen "
          "device) as soon as it accepts the client.",
          ServerStall::Kind::refused};
}

}  // namespace zx4::platform
