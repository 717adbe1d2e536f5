#pragma once
// The limits route suites' loopback clients: TCP connections to the
// server's port from a loopback address of the test's choice (the server
// tells clients apart by it), the status of one exchange, whether a
// connection has its answer or was dropped, and whether the server has
// accepted every connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/support/http_test_client.hpp"

namespace zx4 {

inline constexpr unsigned short kServerPort = 8080;
inline constexpr unsigned short kServerTlsPort = 8443;  // when the server is given a certificate
// The receive buffer of a client that never reads: its system acknowledges
// minutes of levels.
inline constexpr int kForgerBuffer = 4 << 20;

// A TCP connection to the server's `port`; with `wait` false the connect is
// only started (a flood does not wait for the server). A receive buffer
// size, when given, is fixed before the connection opens its window (as
// root, past the system's usual cap). `source` is the client's own
// loopback address: the server tells clients apart by it.
inline int connectToServer(bool wait, int receiveBuffer = 0, const char* source = "127.0.0.1",
                           unsigned short port = kServerPort) {
  const int socketFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
  if (socketFd < 0) return -1;
  if (receiveBuffer > 0) ::setsockopt(socketFd, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in own{};
  own.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &own.sin_addr);
  if (::bind(socketFd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) {
    ::close(socketFd);
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int result = ::connect(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (result != 0 && !(errno == EINPROGRESS && !wait)) {
    ::close(socketFd);
    return -1;
  }
  return socketFd;
}

// The status of the answer to `request` (which asks to close) from the
// loopback address `source`; 0 when nothing came within the limit, which
// only ends a wait that would hang.
inline int statusFrom(const char* source, const std::string& request) {
  const int socketFd = connectToServer(true, 0, source);
  if (socketFd < 0) return 0;
  std::string answer;
  if (::send(socketFd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[512];
    pollfd waiting{socketFd, POLLIN, 0};
    while (answer.find("\r\n") == std::string::npos && ::poll(&waiting, 1, 30'000) == 1) {
      const ssize_t count = ::recv(socketFd, buffer, sizeof buffer, 0);
      if (count <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(count));
    }
  }
  ::close(socketFd);
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

// Each of these connections has something to read (an answer, or its end).
inline bool allReadable(const std::vector<int>& sockets) {
  for (const int socketFd : sockets) {
    pollfd waiting{socketFd, POLLIN, 0};
    if (::poll(&waiting, 1, 0) != 1) return false;
  }
  return true;
}

// The server closed this connection (it dropped the client).
inline bool closedByServer(int socketFd) {
  pollfd waiting{socketFd, POLLRDHUP, 0};
  return ::poll(&waiting, 1, 0) > 0 && (waiting.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// The server has accepted every connection made to its port so far: its
// listening socket has none waiting (the accept queue's length is the
// receive queue /proc/net/tcp shows for a listening socket).
inline bool acceptedAll() {
  std::ifstream table("/proc/net/tcp");
  char port[8];
  std::snprintf(port, sizeof port, ":%04X", kServerPort);
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    if (state != "0A" || !local.ends_with(port)) continue;
    return queues.substr(queues.find(':') + 1) == std::string(8, '0');
  }
  return false;
}

// The limit only ends a wait that would hang; a loaded machine may be slow.
inline bool answersRequests() {
  const auto answer = test::rawExchange("127.0.0.1", kServerPort,
                                        "GET /api/levels HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                                        std::chrono::milliseconds(30'000));
  return answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
}

}  // namespace zx4
