#include "platform/jack_client.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include "platform/jack_calls.hpp"
#include "platform/jack_notification_park.hpp"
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
    canParkJackThreads();
  });
}

// What a close needs of a client its open returned.
struct OpenClient {
  std::string serverName;
  // The last thread its open started: the client's notification thread.
  std::optional<JackThread> notifications;
};

struct OpenClients {
  std::mutex mutex;
  std::map<jack_client_t*, OpenClient> clients;
  // Opens under way and clients not yet closed: each counts from the start
  // of its open until its open failed or its close returned.
  int held = 0;
  std::condition_variable noneHeld;
  // Set by a shutdown callback; cleared once nothing is held.
  std::atomic<bool> serverLost{false};
};

// Never destroyed: an open left waiting in the library may return while the
// process exits.
OpenClients& openClients() {
  static auto* open = new OpenClients;
  return *open;
}

void remember(jack_client_t* client, OpenClient known) {
  auto& open = openClients();
  std::lock_guard lock(open.mutex);
  open.clients[client] = std::move(known);
}

std::optional<OpenClient> forget(jack_client_t* client) {
  auto& open = openClients();
  std::lock_guard lock(open.mutex);
  const auto found = open.clients.find(client);
  if (found == open.clients.end()) return std::nullopt;
  OpenClient known = std::move(found->second);
  open.clients.erase(found);
  return known;
}

void hold() {
  auto& open = openClients();
  std::lock_guard lock(open.mutex);
  ++open.held;
}

void letGo() {
  auto& open = openClients();
  std::lock_guard lock(open.mutex);
  if (--open.held > 0) return;
  open.serverLost = false;
  open.noneHeld.notify_all();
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
  const JackCallOnRecord onRecord(JackCallKind::open, serverName);
  const JackClientUse opening;
  std::lock_guard lock(openCloseMutex());
  if (jackClientOfALostServerHeld()) return nullptr;
  const JackThreadsStarted started;
  jack_client_t* client = jack_client_open(clientName.c_str(), options, &status, serverName.c_str());
  if (client == nullptr) return nullptr;
  hold();  // until its close returns
  OpenClient known{serverName, std::nullopt};
  if (!started.threads().empty()) known.notifications = started.threads().back();
  remember(client, std::move(known));
  return client;
}

void closeJackClient(jack_client_t* client) {
  if (client == nullptr) return;
  const std::optional<OpenClient> found = forget(client);
  const OpenClient known = found.value_or(OpenClient{});
  const JackCallOnRecord onRecord(JackCallKind::close, known.serverName);
  {
    std::lock_guard lock(openCloseMutex());
    // Returns once no cycle runs; a server already gone answers at once.
    jack_deactivate(client);
    if (known.notifications && canParkJackThreads()) parkNotificationThread(*known.notifications);
    jack_client_close(client);
  }
  if (found) letGo();
}

void noteJackServerLost() { openClients().serverLost = true; }

bool jackClientOfALostServerHeld() { return openClients().serverLost; }

JackClientUse::JackClientUse() { hold(); }

JackClientUse::~JackClientUse() { letGo(); }

bool waitForNoJackClient(std::chrono::milliseconds bound) {
  auto& open = openClients();
  std::unique_lock lock(open.mutex);
  return open.noneHeld.wait_for(lock, bound, [&open] { return open.held == 0; });
}

}  // namespace zx4::platform
