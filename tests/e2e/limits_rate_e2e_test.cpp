// The zx4 binary under requests that trickle in. Every place is held by
// requests fed a byte every 40 ms from many addresses, far below any real
// client's pace from their first byte on: the operator, whose address holds
// more connections than any of the flood's (two sessions and a kept-alive
// poll), is served within two seconds throughout, and a legal upload sent
// slowly but steadily is answered on its first try. Uploads at 600 bytes a
// second, however young, and requests waiting whole in their sockets are
// never closed for a newcomer. Counts and times are bounded; every wait is
// for an event, with generous limits.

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

// Until stopped, a connection from each of `sources` sends a request that
// announces a megabyte of body at `bytesPerSecond` on average since it
// connected: every byte of it (a bare head first), or a browser's head at
// once and then its body. With `reopen`, one the server closes is opened
// again; without, it is counted and left closed.
class Trickles {
 public:
  enum class Head { trickled, browserAtOnce };
  struct Pace {
    Head head;
    int bytesPerSecond;
    bool reopen;
  };

  Trickles(const std::vector<std::string>& sources, Pace pace)
      : pace_(pace), head_(pace.head == Head::trickled ? kBareHead : kBrowserHead) {
    sockets_.resize(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) sockets_[i].source = sources[i];
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  ~Trickles() {
    thread_.request_stop();
    thread_.join();
    for (const auto& socket : sockets_) {
      if (socket.fd >= 0) ::close(socket.fd);
    }
  }
  // Connections that have begun their request so far, and of those the
  // server closed.
  int opened() const { return opened_.load(); }
  int closed() const { return closed_.load(); }

  // `perAddress` sources on each of `addresses` loopback addresses from
  // 127.0.0.2 on.
  static std::vector<std::string> sources(int addresses, int perAddress) {
    std::vector<std::string> all;
    for (int address = 0; address < addresses; ++address) {
      all.insert(all.end(), perAddress, "127.0.0." + std::to_string(address + 2));
    }
    return all;
  }

 private:
  static inline const std::string kBareHead =
      "POST /api/buses HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: 1000000\r\n\r\n";
  static inline const std::string kBrowserHead =
      "POST /api/buses HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0\r\n"
      "Accept: application/json, text/plain, */*\r\nAccept-Language: en-GB,en;q=0.5\r\n"
      "Accept-Encoding: gzip, deflate\r\nOrigin: http://127.0.0.1:8080\r\n"
      "Referer: http://127.0.0.1:8080/buses\r\nContent-Length: 1000000\r\n\r\n";

  struct Socket {
    std::string source;
    int fd = -1;
    Clock::time_point opened;
    std::size_t sent = 0;  // of the request
    bool left = false;     // closed by the server, not to be opened again
  };

  void run(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      for (auto& socket : sockets_) {
        if (socket.fd >= 0 && socket.sent > 0 && closedByServer(socket.fd)) {
          ::close(socket.fd);
          socket.fd = -1;
          socket.left = !pace_.reopen;
          ++closed_;
        }
        if (socket.left) continue;
        if (socket.fd < 0) open(socket);
        if (socket.fd >= 0) sendDue(socket);
      }
      std::this_thread::sleep_for(40ms);
    }
  }

  void open(Socket& socket) {
    socket.fd = connectToServer(false, 0, socket.source.c_str());
    socket.opened = Clock::now();
    socket.sent = 0;
  }

  // What the pace asks for by now; the body is blanks.
  void sendDue(Socket& socket) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - socket.opened).count();
    const std::size_t due = (pace_.head == Head::browserAtOnce ? head_.size() : 0) +
                            static_cast<std::size_t>(pace_.bytesPerSecond * elapsed);
    if (due <= socket.sent) return;
    std::string bytes(due - socket.sent, ' ');
    if (socket.sent < head_.size()) {
      const std::size_t ofHead = std::min(bytes.size(), head_.size() - socket.sent);
      bytes.replace(0, ofHead, head_, socket.sent, ofHead);
    }
    const ssize_t count = ::send(socket.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count <= 0) return;
    if (socket.sent == 0) ++opened_;
    socket.sent += static_cast<std::size_t>(count);
  }

  Pace pace_;
  const std::string& head_;
  std::vector<Socket> sockets_;
  std::atomic<int> opened_{0};
  std::atomic<int> closed_{0};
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

  // A byte every 40 ms, from the first.
  Trickles flood(Trickles::sources(48, 2), {.head = Trickles::Head::trickled, .bytesPerSecond = 25, .reopen = true});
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

// With a descriptor limit of 256 the server holds 96 connections. 76
// uploads from four addresses come at 600 bytes a second each since they
// connected (a browser's head first), and the operator opens the 20 other
// connections. The server is stopped for a moment: ten passers-by connect,
// then the operator sends a request whole on each of its connections, so
// that the server, back, seeks room for the passers-by while the operator's
// requests wait unread. Every one of those is answered 200, every passer-by 200 or
// 503, and so are passers-by ten a second for three seconds more; no upload
// is closed for any of them. (Before, young uploads were slow until they had
// sent 1,000 bytes and gave way first, and a request waiting unread in its
// socket counted as nothing sent.)
TEST_F(LimitsEndToEndTest, UploadsAtTheRateAndRequestsWaitingUnreadAreNeverClosedForANewcomer) {
  ASSERT_TRUE(start({}, 256));
  Trickles uploads(Trickles::sources(4, 19),
                   {.head = Trickles::Head::browserAtOnce, .bytesPerSecond = 600, .reopen = false});
  ASSERT_TRUE(eventually([&] { return uploads.opened() == 76 && acceptedAll(); }, 30s))
      << uploads.opened() << " uploads began";
  // Until their requests come, they send nothing: slow, but not yet old
  // enough to be closed for it on their own.
  std::vector<int> operatorConnections;
  for (int i = 0; i < 20; ++i) {
    const int socketFd = connectToServer(true, 0, "127.0.0.100");
    ASSERT_GE(socketFd, 0);
    sockets_.push_back(socketFd);
    operatorConnections.push_back(socketFd);
  }
  ASSERT_TRUE(eventually(acceptedAll, 30s));

  const std::string health = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::vector<int> passersBy;
  ASSERT_TRUE(server_->pause());
  for (int i = 0; i < 10; ++i) {
    const std::string source = "127.0.1." + std::to_string(i + 1);
    const int socketFd = connectToServer(true, 0, source.c_str());
    if (socketFd >= 0) ::send(socketFd, health.data(), health.size(), MSG_NOSIGNAL);
    passersBy.push_back(socketFd);
  }
  for (const int socketFd : operatorConnections) ::send(socketFd, health.data(), health.size(), MSG_NOSIGNAL);
  server_->resume();

  for (const int socketFd : operatorConnections) {
    EXPECT_EQ(statusOn(socketFd, "", 30'000ms), 200) << "an operator's request waiting unread";
  }
  for (const int socketFd : passersBy) {
    ASSERT_GE(socketFd, 0);
    sockets_.push_back(socketFd);
    const int status = statusOn(socketFd, "", 30'000ms);
    EXPECT_TRUE(status == 200 || status == 503) << "a passer-by was answered " << status;
  }
  for (int round = 0; round < 30; ++round) {
    const std::string source = "127.0.2." + std::to_string(round + 1);
    const int status = statusFrom(source.c_str(), health);
    EXPECT_TRUE(status == 200 || status == 503) << "passer-by " << round << " was answered " << status;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(uploads.closed(), 0) << "uploads at 600 bytes a second were closed";
}

}  // namespace
}  // namespace zx4
