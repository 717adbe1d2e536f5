#include "platform/jack_server_socket.hpp"

#include <dlfcn.h>
#include <jack/jack.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace zx4::platform {
namespace {

// The folder Debian's JACK 2 keeps its sockets in ("jackd -l" prints it).
constexpr const char* kJack2SocketFolder = "/dev/shm";

const char* environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// Connects to the socket at `path` and, once it took the connection, hands
// the connected socket to `connected`; whether the socket listens.
template <typename Connected>
bool probeSocket(const std::string& path, Connected&& connected) {
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::copy(path.begin(), path.end(), address.sun_path);
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const bool taken = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  const bool listening = taken || errno == EAGAIN || errno == EINPROGRESS;
  if (taken) connected(probe);
  ::close(probe);
  return listening;
}

bool acceptsConnection(const std::string& path) {
  return probeSocket(path, [](int) {});
}

std::optional<pid_t> listenerOf(const std::string& path) {
  std::optional<pid_t> listener;
  probeSocket(path, [&](int socket) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.pid > 0) {
      listener = credentials.pid;
    }
  });
  return listener;
}

std::vector<std::string> serverSockets(const std::string& serverName) {
  if (pipeWireJackLibrary()) return {pipeWireSocket()};
  return jack2ServerSockets(serverName);
}

}  // namespace

// PipeWire's libjack stands in for JACK 2's under the same name; the path it
// was loaded from tells which one this process runs.
bool pipeWireJackLibrary() {
  static const bool pipeWire = [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&jack_client_open), &info) == 0 || info.dli_fname == nullptr) return false;
    return std::strstr(info.dli_fname, "pipewire") != nullptr;
  }();
  return pipeWire;
}

std::vector<std::string> jack2ServerSockets(const std::string& serverName) {
  std::string name = serverName;
  std::replace_if(name.begin(), name.end(), [](char c) { return c == '/' || c == '\\'; }, '_');
  const std::string stem = std::string(kJack2SocketFolder) + "/jack_" + name + "_";
  // Set at all, even empty, the variable makes the server promiscuous.
  if (std::getenv("JACK_PROMISCUOUS_SERVER") != nullptr) return {stem + "0"};
  // Releases of JACK 2 differ in which of the two ids they name the socket by.
  std::vector<std::string> sockets{stem + std::to_string(::getuid()) + "_0"};
  if (::geteuid() != ::getuid()) sockets.push_back(stem + std::to_string(::geteuid()) + "_0");
  return sockets;
}

std::string pipeWireSocket() {
  const char* remote = environment("PIPEWIRE_REMOTE");
  if (remote == nullptr) remote = "pipewire-0";
  if (*remote == '/') return remote;
  const char* folder = environment("PIPEWIRE_RUNTIME_DIR");
  if (folder == nullptr) folder = environment("XDG_RUNTIME_DIR");
  if (folder == nullptr) return {};
  return std::string(folder) + "/" + remote;
}

bool jackServerAnswers(const std::string& serverName) {
  const auto sockets = serverSockets(serverName);
  return std::any_of(sockets.begin(), sockets.end(), acceptsConnection);
}

std::optional<pid_t> jackServerProcess(const std::string& serverName) {
  for (const auto& socket : serverSockets(serverName)) {
    if (const auto listener = listenerOf(socket)) return listener;
  }
  return std::nullopt;
}

// The state is the first field after the command's closing parenthesis in
// /proc/<pid>/stat: 'T' stopped by a signal, 't' by a tracer.
bool processStopped(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto command = line.rfind(')');
  if (command == std::string::npos || command + 2 >= line.size()) return false;
  const char state = line[command + 2];
  return state == 'T' || state == 't';
}

}  // namespace zx4::platform
