#pragma once
// What the server socket suites share: routes that describe a request, echo
// a body's length or answer a large body, loopback clients whose sockets
// close however a test ends, and reads that end on an event, the hang guard
// only ending a wait that would hang.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "server/json_serializer.hpp"
#include "server/support/http_test_client.hpp"
#include "server/support/server_fixture.hpp"

namespace zx4 {

// Answers like the route families do when a body cannot be read.
inline HTTPHandler echoBody(HTTPStatus failureStatus) {
  return [failureStatus](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    try {
      co_return HTTPResponse::json(HTTPStatuses::ok, "{\"length\":" + std::to_string(request.body().size()) + "}");
    } catch (const RequestBodyError& error) {
      co_return HTTPResponse::json(failureStatus, JSONSerializer::serializeErrorMessage(
                                                      std::string("Invalid request body: ") + error.what()));
    }
  };
}

inline HTTPHandler describe(std::string name) {
  return [name](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    std::string text = name;
    for (const auto& [key, value] : request.parameters.values()) text += " " + key + "=" + value;
    if (request.query) text += " ?" + *request.query;
    text += " from " + request.peerAddress;
    co_return HTTPResponse::json(HTTPStatuses::ok, "\"" + text + "\"");
  };
}

inline bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline int clientSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

inline bool connectSocket(int socketFd, unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// A `receiveBuffer` of bytes fixes the client's receive buffer, so that the
// system does not grow it.
inline int connectTo(unsigned short port, int receiveBuffer = 0) {
  const int socketFd = clientSocket();
  if (receiveBuffer > 0) ::setsockopt(socketFd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  if (!connectSocket(socketFd, port)) {
    ::close(socketFd);
    return -1;
  }
  return socketFd;
}

// Only guards against a hang: the waits below end on an event.
inline constexpr int kHangGuardMs = 20'000;

inline bool readable(int socketFd) {
  pollfd waiting{socketFd, POLLIN, 0};
  return ::poll(&waiting, 1, kHangGuardMs) == 1;
}

inline std::string readUntilClosed(int socketFd) {
  std::string answer;
  char buffer[4096];
  for (;;) {
    if (!readable(socketFd)) return answer;
    const ssize_t count = ::recv(socketFd, buffer, sizeof buffer, 0);
    if (count <= 0) return answer;
    answer.append(buffer, static_cast<std::size_t>(count));
  }
}

// A client's socket, closed however the test ends: a failed test leaves no
// silent client for the fixture's stop to wait on.
class ClientSocket {
 public:
  explicit ClientSocket(int fd) : fd_(fd) {}
  ~ClientSocket() { close(); }
  ClientSocket(const ClientSocket&) = delete;
  ClientSocket& operator=(const ClientSocket&) = delete;
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Twice the largest send buffer the system grows a socket to (the last
// figure of tcp_wmem): written to a client with a small receive buffer, the
// answer waits for the client to read. No larger, as every byte of it costs
// the sanitizer builds.
inline std::size_t largeBodyBytes() {
  static const std::size_t bytes = [] {
    std::size_t least = 0;
    std::size_t initial = 0;
    std::size_t most = 4 * 1024 * 1024;
    std::ifstream("/proc/sys/net/ipv4/tcp_wmem") >> least >> initial >> most;
    return 2 * most;
  }();
  return bytes;
}
inline constexpr int kSmallReceiveBuffer = 4096;

class ServerSocketTest : public test::ServerFixture {
 protected:
  void startWithRoutes(std::function<void(HTTPServer::Options&)> configure = {}) {
    ASSERT_TRUE(start(
        [](HTTPRouter& router, WebSocketRouter&) {
          router.get("/api/items/:id", describe("item"));
          router.get("/api/items/storage", describe("storage"));
          router.post("/api/items", echoBody(HTTPStatuses::badRequest), RouteOptions{16});
          router.put("/api/big", echoBody(HTTPStatuses::internalServerError), RouteOptions{1'048'576});
          router.del("/api/items/:id", describe("deleted"));
          router.get("/api/large", [](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
            co_return HTTPResponse::json(HTTPStatuses::ok, "\"" + std::string(largeBodyBytes(), 'x') + "\"");
          });
          router.post("/api/fail", [](HTTPRequest&) -> asio::awaitable<HTTPResponse> {
            throw std::runtime_error("no luck");
            co_return HTTPResponse{};
          });
        },
        std::move(configure)));
  }
};

}  // namespace zx4
