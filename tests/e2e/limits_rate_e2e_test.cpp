// The zx4 binary under a flood of requests that trickle in: every place
// is held by request bodies fed a byte every 40 ms from many addresses, far
// below any real client's pace. The operator, whose address holds more
// connections than any of the flood's (two sessions and a kept-alive poll),
// is served within two seconds throughout, and a legal upload sent slowly
// but steadily is answered on its first try. Counts and times are bounded;
// every wait is for an event, with generous limits.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "limits_e2e_support.hpp"

namespace zx4 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The status of the answer to `request` on the kept-alive connection
// `socketFd` (its body read whole); 0 when none came within the limit.
int statusOn(int socketFd, const std::string& request, std::chrono::milliseconds limit) {
  if (::send(socketFd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 0;
  std::string answer;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const auto headEnd = answer.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      const auto length = numberAfter(answer.substr(0, headEnd), "Content-Length");
      const std::size_t whole = headEnd + 4 + (length ? *length : 0);
      if (answer.size() >= whole) break;
    }
    pollfd waiting{socketFd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || ::poll(&waiting, 1, static_cast<int>(left)) != 1) return 0;
    char buffer[4096];
    const ssize_t count = ::recv(socketFd, buffer, sizeof buffer, 0);
    if (count <= 0) return 0;
    answer.append(buffer, static_cast<std::size_t>(count));
  }
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

// Until stopped, `perAddress` connections from each of `addresses` loopback
// addresses (127.0.0.2 on) each send a head announcing a megabyte of body,
// then one byte of it every 40 ms; one the server closes is opened again.
class TrickleFlood {
 public:
  TrickleFlood(int addresses, int perAddress) {
    for (int address = 0; address < addresses; ++address) {
      for (int i = 0; i < perAddress; ++i) sockets_.push_back({"127.0.0." + std::to_string(address + 2)});
    }
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  ~TrickleFlood() {
    thread_.request_stop();
    thread_.join();
    for (const auto& socket : sockets_) {
      if (socket.fd >= 0) ::close(socket.fd);
    }
  }
  // Connections the flood has opened so far.
  int opened() const { return opened_.load(); }

 private:
  struct Socket {
    std::string source;
    int fd = -1;
    bool headSent = false;
  };

  void run(const std::stop_token& stop) {
    const std::string head =
        "POST /api/buses HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: 1000000\r\n\r\n";
    while (!stop.stop_requested()) {
      for (auto& socket : sockets_) {
        if (socket.fd >= 0 && socket.headSent && closedByServer(socket.fd)) {
          ::close(socket.fd);
          socket.fd = -1;
        }
        if (socket.fd < 0) {
          socket.fd = connectToServer(false, 0, socket.source.c_str());
          socket.headSent = false;
          if (socket.fd >= 0) ++opened_;
        }
        if (socket.fd < 0) continue;
        if (!socket.headSent) {
          socket.headSent = ::send(socket.fd, head.data(), head.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
                            static_cast<ssize_t>(head.size());
        } else {
          ::send(socket.fd, " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
      }
      std::this_thread::sleep_for(40ms);
    }
  }

  std::vector<Socket> sockets_;
  std::atomic<int> opened_{0};
  std::jthread thread_;
};

// A request on a connection of its own from `source`; its status and how
// long it took.
struct Served {
  int status;
  long long milliseconds;
};
Served servedFrom(const char* source, const std::string& request) {
  const auto asked = Clock::now();
  const int status = statusFrom(source, request);
  return {status, millisecondsSince(asked)};
}

// With a descriptor limit of 256 the server holds 96 connections: 48
// addresses of the flood with two each take them all. The operator's
// address holds two "/ws/levels" sessions, read all along, and a
// kept-alive poll. For eight seconds, twice a second, the
// operator polls, opens a connection for a read and another for a stop of
// every take, and a passer-by on a fresh address asks for the levels: each
// is answered within 2 s. Meanwhile an 8 KB body comes at 1 KB/s (100
// bytes every 100 ms) from yet another address, and is answered on its
// first try.
TEST_F(LimitsEndToEndTest, TheOperatorAndASteadySlowUploadAreServedThroughATrickleFlood) {
  test::saveBuiltInAudioConfiguration(home_);
  ASSERT_TRUE(start({}, 256));
  const char* operatorAddress = "127.0.0.100";
  ReadingSessions sessions;
  ASSERT_TRUE(sessions.open(operatorAddress, 2));
  const int poll = connectToServer(true, 0, operatorAddress);
  ASSERT_GE(poll, 0);
  sockets_.push_back(poll);
  const std::string levels = "GET /api/levels HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(statusOn(poll, levels, 10'000ms), 200);

  TrickleFlood flood(48, 2);
  ASSERT_TRUE(eventually([&] { return flood.opened() >= 96; }, 30s));

  std::atomic<int> uploadStatus{0};
  std::jthread upload([&] {
    const int socketFd = connectToServer(true, 0, "127.0.0.200");
    if (socketFd < 0) return;
    std::string body = R"({"name":"Slow upload"})";
    body.resize(8192, ' ');
    const std::string head = "POST /api/buses HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    ::send(socketFd, head.data(), head.size(), MSG_NOSIGNAL);
    for (std::size_t sent = 0; sent < body.size(); sent += 100) {
      std::this_thread::sleep_for(100ms);
      if (::send(socketFd, body.data() + sent, std::min<std::size_t>(100, body.size() - sent), MSG_NOSIGNAL) <= 0) break;
    }
    uploadStatus = statusOn(socketFd, "", 10'000ms);
    ::close(socketFd);
  });

  const std::string read = "GET /api/levels HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  const std::string stopAll =
      "POST /api/recording/stop-all HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  long long slowest = 0;
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto polled = Clock::now();
    EXPECT_EQ(statusOn(poll, levels, 10'000ms), 200) << "the kept-alive poll";
    slowest = std::max(slowest, millisecondsSince(polled));
    const std::string passerBy = "127.0.1." + std::to_string(round + 1);
    for (const auto& [source, request] : {std::pair{operatorAddress, read}, std::pair{operatorAddress, stopAll},
                                          std::pair{passerBy.c_str(), read}}) {
      const auto served = servedFrom(source, request);
      EXPECT_EQ(served.status, 200) << source << " " << request.substr(0, request.find('\r'));
      slowest = std::max(slowest, served.milliseconds);
    }
    std::this_thread::sleep_for(500ms);
  }
  std::printf("the slowest of the operator's and passers-by's requests took %lld ms; the flood opened %d\n",
              slowest, flood.opened());
  EXPECT_LT(slowest, 2000);
  upload.join();
  EXPECT_EQ(uploadStatus.load(), 201) << "the slow upload was cut";
  EXPECT_TRUE(sessions.kept()) << "an operator's session was closed";
}

}  // namespace
}  // namespace zx4
