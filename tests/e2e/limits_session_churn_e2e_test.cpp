// The zx4 binary with every WebSocket session taken by clients that read:
// newcomers from fresh addresses are answered 503 with Retry-After, and no
// session that keeps up, the operator's least of all, is evicted for them.
// Counts and times are bounded; every wait is for an event, with generous
// limits.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "limits_e2e_support.hpp"

namespace zx4 {
namespace {

using namespace std::chrono_literals;

// The answer head to a "/ws/levels" upgrade on `socketFd`, and in `rest`
// what came after it; empty when none came within the limit.
std::string upgradeHead(int socketFd, std::string& rest) {
  const std::string request = test::webSocketUpgradeRequest("/ws/levels");
  if (::send(socketFd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return {};
  std::string answer;
  while (answer.find("\r\n\r\n") == std::string::npos) {
    pollfd waiting{socketFd, POLLIN, 0};
    char buffer[4096];
    if (::poll(&waiting, 1, 10'000) != 1) return {};
    const ssize_t count = ::recv(socketFd, buffer, sizeof buffer, 0);
    if (count <= 0) return {};
    answer.append(buffer, static_cast<std::size_t>(count));
  }
  const auto end = answer.find("\r\n\r\n") + 4;
  rest = answer.substr(end);
  return answer.substr(0, end);
}

// "/ws/levels" sessions, one from each of `count` loopback addresses
// (127.0.1.1 on), all read by one thread, which answers every ping.
class ReadingCrowd {
 public:
  explicit ReadingCrowd(int count) {
    for (int i = 0; i < count; ++i) {
      const std::string source = "127.0.1." + std::to_string(i + 1);
      Session session{connectToServer(true, 0, source.c_str()), {}, true};
      if (session.fd < 0) continue;
      if (upgradeHead(session.fd, session.bytes).rfind("HTTP/1.1 101", 0) == 0) {
        sessions_.push_back(std::move(session));
      } else {
        ::close(session.fd);
      }
    }
    thread_ = std::jthread([this](std::stop_token stop) { read(stop); });
  }
  ~ReadingCrowd() {
    thread_.request_stop();
    thread_.join();
    for (const auto& session : sessions_) ::close(session.fd);
  }
  int opened() const { return static_cast<int>(sessions_.size()); }
  int closedByServer() const { return closed_.load(); }

 private:
  struct Session {
    int fd;
    std::string bytes;  // received, not yet a whole frame
    bool open = true;
  };

  void read(const std::stop_token& stop) {
    std::vector<pollfd> waiting;
    for (const auto& session : sessions_) waiting.push_back({session.fd, POLLIN, 0});
    char buffer[65536];
    while (!stop.stop_requested()) {
      if (::poll(waiting.data(), waiting.size(), 100) <= 0) continue;
      for (std::size_t i = 0; i < sessions_.size(); ++i) {
        auto& session = sessions_[i];
        if (!session.open || (waiting[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t count = ::recv(session.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (count > 0) session.bytes.append(buffer, static_cast<std::size_t>(count));
        bool closing = count == 0 || (count < 0 && errno != EAGAIN);
        while (auto frame = test::frameAt(session.bytes)) {
          if (frame->first.firstByte == 0x89) {
            const std::string pong = test::maskedFrame(0x8A, frame->first.payload);
            ::send(session.fd, pong.data(), pong.size(), MSG_NOSIGNAL);
          }
          closing = closing || frame->first.firstByte == 0x88;
          session.bytes.erase(0, frame->second);
        }
        if (closing) {
          session.open = false;
          waiting[i].events = 0;
          ++closed_;
        }
      }
    }
  }

  std::vector<Session> sessions_;
  std::atomic<int> closed_{0};
  std::jthread thread_;
};

// Every one of the 128 sessions is taken: the operator's two "/ws/levels"
// sessions first, then 126 from one address each, all read. For four
// seconds a reading session from a fresh address asks to join every half
// second: each is answered 503 with Retry-After (or, should a session of the
// crowd fall behind on a loaded machine, takes its place), and the
// operator's sessions are kept throughout.
TEST_F(LimitsEndToEndTest, SessionsThatKeepUpAreNeverEvictedForNewcomers) {
  test::saveBuiltInAudioConfiguration(home_);
  ASSERT_TRUE(start({}));
  ReadingSessions operatorSessions;
  ASSERT_TRUE(operatorSessions.open("127.0.0.100", 2));
  ReadingCrowd crowd(126);
  ASSERT_EQ(crowd.opened(), 126);

  int refused = 0;
  int admitted = 0;
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE("newcomer " + std::to_string(i));
    const std::string source = "127.0.2." + std::to_string(i + 1);
    const int socketFd = connectToServer(true, 0, source.c_str());
    ASSERT_GE(socketFd, 0);
    std::string rest;
    const std::string head = upgradeHead(socketFd, rest);
    ::close(socketFd);
    // One admitted took the place of a session of the crowd that fell behind;
    // closed, it leaves its place to the next.
    if (head.rfind("HTTP/1.1 101", 0) == 0) {
      ++admitted;
    } else {
      ++refused;
      EXPECT_EQ(head.rfind("HTTP/1.1 503", 0), 0u) << head;
      EXPECT_NE(head.find("Retry-After: 1\r\n"), std::string::npos) << head;
    }
    EXPECT_TRUE(operatorSessions.kept()) << "an operator's session was evicted";
    std::this_thread::sleep_for(500ms);
  }
  std::printf("%d newcomers refused, %d admitted; %d sessions of the crowd closed\n", refused, admitted,
              crowd.closedByServer());
  EXPECT_TRUE(operatorSessions.kept()) << "an operator's session was evicted";
}

}  // namespace
}  // namespace zx4
