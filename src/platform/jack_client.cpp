#include "platform/jack_client.hpp"

#include <cstdlib>
#include <mutex>

#include "platform/jack_server_socket.hpp"
#include "platform/jack_threads.hpp"

namespace zx4::platform {
namespace {

// libjack reports every failed look for a server on standard error; a
// machine without one is an ordinary machine here.
void dropMessage(const char*) {}

std::mutex& openCloseMutex() {
  static std::mutex mutex;
  return mutex;
}

void prepareLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    jack_set_error_function(dropMessage);
    jack_set_info_function(dropMessage);
    useJackThreadCreator();
  });
}

}  // namespace

std::string jackServerFromEnvironment() {
  // JACK_DEFAULT_SERVER is how every client of libjack is pointed at another
  // default server; ZX4's own variable overrides it for ZX4 alone.
  for (const char* variable : {"ZX4_JACK_SERVER", "JACK_DEFAULT_SERVER"}) {
    const char* named = std::getenv(variable);
    if (named != nullptr && *named != '\0') return named;
  }
  return kDefaultJackServer;
}

jack_client_t* openJackClient(const std::string& clientName, const std::string& serverName) {
  // Without a server the library is not called at all (jack_server_socket.hpp).
  if (!jackServerAnswers(serverName)) return nullptr;
  prepareLibrary();
  jack_status_t status{};
  const auto options = static_cast<jack_options_t>(JackNoStartServer | JackServerName);
  std::lock_guard lock(openCloseMutex());
  return jack_client_open(clientName.c_str(), options, &status, serverName.c_str());
}

void closeJackClient(jack_client_t* client) {
  if (client == nullptr) return;
  std::lock_guard lock(openCloseMutex());
  // Returns once no cycle runs; a server already gone answers at once.
  jack_deactivate(client);
  jack_client_close(client);
}

}  // namespace zx4::platform
