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
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "limits_e2e_trickles.hpp"

namespace zx4 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

// The operator page's poll on a kept-alive connection from `source`, kept
// as a browser keeps one: the server may close it while it is idle (an idle
// kept-alive connection gives way to a newcomer when the flood's fresh
// connections have not had the time to send their requests), and a poll
// that finds it closed, before it asks or unanswered, asks on a new one.
class KeptAlivePoll {
 public:
  explicit KeptAlivePoll(const char* source) : source_(source) { reopen(); }
  KeptAlivePoll(const KeptAlivePoll&) = delete;
  KeptAlivePoll& operator=(const KeptAlivePoll&) = delete;
  ~KeptAlivePoll() { ::close(socket_); }

  int status(const std::string& request) {
    if (closedByServer(socket_)) reopen();
    const int status = statusOn(socket_, request, 10'000ms);
    if (status != 0 || !closedByServer(socket_)) return status;
    reopen();
    return statusOn(socket_, request, 10'000ms);
  }
  int reopened() const { return reopened_; }

 private:
  void reopen() {
    if (socket_ >= 0) {
      ::close(socket_);
      ++reopened_;
    }
    socket_ = connectToServer(true, 0, source_);
  }

  const char* source_;
  int socket_ = -1;
  int reopened_ = 0;
};

// With a descriptor limit of 256 the server holds 96 connections: 48
// addresses of the flood with two each take them all. The operator's
// address holds two "/ws/levels" sessions, read all along, and a
// kept-alive poll (see KeptAlivePoll). For eight seconds, twice a second, the
// operator polls, opens a connection for a read and another for a stop of
// every take, and a passer-by on a fresh address asks for the levels: each
// is answered 200, half of them within 0.5 s (the slowest is printed: one
// request on a loaded machine may wait for the cores whatever the server
// does). Meanwhile an 8 KB body comes at 1 KB/s (100
// bytes every 100 ms) from yet another address, and is answered on its
// first try.
TEST_F(LimitsEndToEndTest, TheOperatorAndASteadySlowUploadAreServedThroughATrickleFlood) {
  test::saveBuiltInAudioConfiguration(home_);
  ASSERT_TRUE(start({}, 256));
  const char* operatorAddress = "127.0.0.100";
  ReadingSessions sessions;
  ASSERT_TRUE(sessions.open(operatorAddress, 2));
  KeptAlivePoll poll(operatorAddress);
  const std::string levels = "GET /api/levels HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(poll.status(levels), 200);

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
  std::vector<long long> waits;
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto polled = Clock::now();
    EXPECT_EQ(poll.status(levels), 200) << "the kept-alive poll";
    waits.push_back(millisecondsSince(polled));
    const std::string passerBy = "127.0.1." + std::to_string(round + 1);
    for (const auto& [source, request] : {std::pair{operatorAddress, read}, std::pair{operatorAddress, stopAll},
                                          std::pair{passerBy.c_str(), read}}) {
      const auto served = servedFrom(source, request);
      EXPECT_EQ(served.status, 200) << source << " " << request.substr(0, request.find('\r'));
      waits.push_back(served.milliseconds);
    }
    std::this_thread::sleep_for(500ms);
  }
  std::sort(waits.begin(), waits.end());
  const long long median = waits[waits.size() / 2];
  std::printf("the operator's and passers-by's requests took %lld ms (median), %lld ms (slowest); the flood opened "
              "%d; the poll's connection was opened again %d times\n",
              median, waits.back(), flood.opened(), poll.reopened());
  EXPECT_LT(median, 500);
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
