// The zx4 binary under a flood of connections: it raises its descriptor
// limit at start; idle connections fill its client places but never the
// descriptors recording needs, so takes keep starting and the server answers
// again once the flood is gone; request heads sent slowly, bodies that stop
// coming and idle kept-alive connections, however many, lock no other
// address out. Counts and times are bounded; every wait is for an event,
// with generous limits.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "limits_e2e_support.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Soft and hard "Max open files" of a process.
std::pair<std::string, std::string> descriptorLimits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream fields(line.substr(14));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

int openDescriptors(pid_t pid) {
  std::error_code error;
  int count = 0;
  for (fs::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error), end; !error && entry != end;
       entry.increment(error)) {
    ++count;
  }
  return count;
}

// The status of a GET of "/api/levels" from the loopback address `source`.
int levelsStatusFrom(const char* source) {
  return statusFrom(source, "GET /api/levels HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

// The status of the upgrade of a "/ws/levels" connection from the loopback
// address `source`.
int levelsUpgradeFrom(const char* source) {
  const int socketFd = connectToServer(true, 0, source);
  if (socketFd < 0) return 0;
  const int status = test::openLevelsUpgrade(socketFd);
  ::close(socketFd);
  return status;
}

TEST_F(LimitsEndToEndTest, RaisesItsDescriptorLimitToTheHardLimitAtStart) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  rlimit lowered = own;
  lowered.rlim_cur = std::min<rlim_t>(own.rlim_max, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const bool started = start({});  // the child inherits the lowered limit
  ::setrlimit(RLIMIT_NOFILE, &own);
  ASSERT_TRUE(started);
  const auto [soft, hard] = descriptorLimits(server_->pid());
  EXPECT_FALSE(hard.empty());
  EXPECT_EQ(soft, hard);
}

// The server's descriptor limit is lowered to 512, so that a flood of 1,500
// idle connections would take every descriptor but for the limits.
TEST_F(LimitsEndToEndTest, AFloodOfIdleConnectionsNeverStopsRecording) {
  armATrackOnBursts();
  ASSERT_TRUE(start({"ZX4_SIM_DEVICES=" + (home_ / "devices.json").string(), kOneAddressForAll}, 512));
  ASSERT_TRUE(eventually([&] { return takeFiles() >= 2; }, 30s)) << debugLog();

  for (int i = 0; i < 1500; ++i) {
    const int socketFd = connectToServer(false);
    if (socketFd >= 0) sockets_.push_back(socketFd);
  }
  // Saturated: the server holds as many sockets as it will (with the caps,
  // well under the 512 it could open).
  ASSERT_TRUE(eventually([&] { return openDescriptors(server_->pid()) >= 250; }, 30s))
      << openDescriptors(server_->pid()) << " descriptors open";
  const int before = takeFiles();
  EXPECT_TRUE(eventually([&] { return takeFiles() >= before + 4; }, 30s))
      << "takes before the flood settled: " << before << ", now: " << takeFiles();
  EXPECT_TRUE(server_->running());

  closeSockets();
  EXPECT_TRUE(eventually(answersRequests, 30s));
  const auto log = debugLog();
  EXPECT_NE(log.find("Client limit reached"), std::string::npos);
  EXPECT_EQ(log.find("Too many open files"), std::string::npos);
  EXPECT_EQ(log.find("Failed to start auto-recording"), std::string::npos);
}

// With a descriptor limit of 256 the server holds at most 96 connections.
// A crowd of 100 on one address sends request heads a line at a time: it
// may hold no more than its share of them, so a client on another address
// is answered (not 503) while the crowd waits, over HTTP and WebSocket
// alike; and the server closes every head still unfinished after a few
// seconds, however steadily its lines come, long before the minute a whole
// request may take.
TEST_F(LimitsEndToEndTest, AnAddressSendingRequestHeadsSlowlyLocksNoOtherAddressOut) {
  ASSERT_TRUE(start({}, 256));
  constexpr int kCrowd = 100;
  const std::string requestLine = "GET /api/health HTTP/1.1\r\n";
  for (int i = 0; i < kCrowd; ++i) {
    const int socketFd = connectToServer(true);
    ASSERT_GE(socketFd, 0);
    ::send(socketFd, requestLine.data(), requestLine.size(), MSG_NOSIGNAL);
    sockets_.push_back(socketFd);
  }
  // The crowd is in: those past what it may hold have their answer.
  ASSERT_TRUE(eventually(
      [&] {
        int answered = 0;
        for (const int socketFd : sockets_) {
          pollfd waiting{socketFd, POLLIN, 0};
          answered += ::poll(&waiting, 1, 0) == 1 ? 1 : 0;
        }
        return answered >= 4;
      },
      30s));

  EXPECT_EQ(levelsStatusFrom("127.0.0.2"), 200);
  EXPECT_EQ(levelsUpgradeFrom("127.0.0.2"), 101);

  // One header line a second to every connection still open, until the
  // server has closed them all.
  const auto asked = Clock::now();
  const std::string headerLine = "X-Slow: 1\r\n";
  auto lastLine = Clock::now();
  EXPECT_TRUE(eventually(
      [&] {
        if (Clock::now() - lastLine >= 1s) {
          lastLine = Clock::now();
          for (const int socketFd : sockets_) ::send(socketFd, headerLine.data(), headerLine.size(), MSG_NOSIGNAL);
        }
        return allDroppedByServer();
      },
      40s));
  std::printf("the crowd's heads were all closed %lld ms after the reader was served\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count()));
  EXPECT_EQ(levelsStatusFrom("127.0.0.1"), 200);
}

// 512 connections, 64 from each of eight addresses, hold every place the
// server has: half of them send a request head that announces a body and
// then nothing, the other half one request each and then nothing on the
// kept-alive connection. Another address is served at once all the same,
// over HTTP and WebSocket, and the operator's stop of every take with them:
// those that have made least progress make room. The stalled bodies are
// closed a few seconds after their last byte, long before the minute a
// whole request may take.
TEST_F(LimitsEndToEndTest, StalledConnectionsFromSeveralAddressesLockNoOtherAddressOut) {
  ASSERT_TRUE(start({}));
  const std::string stalledBody = "POST /api/buses HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n";
  const std::string request = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<int> stalled;
  std::vector<int> keptAlive;
  // The kept-alive ones come last: once they are answered, the server has
  // accepted every connection before them.
  for (int address = 2; address <= 9; ++address) {
    const std::string source = "127.0.0." + std::to_string(address);
    const bool bodies = address <= 5;
    for (int i = 0; i < 64; ++i) {
      const int socketFd = connectToServer(true, 0, source.c_str());
      ASSERT_GE(socketFd, 0);
      const std::string& bytes = bodies ? stalledBody : request;
      ::send(socketFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      sockets_.push_back(socketFd);
      (bodies ? stalled : keptAlive).push_back(socketFd);
    }
  }
  ASSERT_TRUE(eventually([&] { return allReadable(keptAlive); }, 30s));
  const auto flooded = Clock::now();
  EXPECT_EQ(levelsStatusFrom("127.0.0.10"), 200);
  std::printf("another address was answered %lld ms after the flood\n", millisecondsSince(flooded));
  EXPECT_EQ(levelsUpgradeFrom("127.0.0.10"), 101);
  EXPECT_EQ(statusFrom("127.0.0.10", "POST /api/recording/stop-all HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                     "Content-Length: 0\r\nConnection: close\r\n\r\n"),
            200);

  EXPECT_TRUE(eventually(
      [&] {
        for (const int socketFd : stalled) {
          if (!closedByServer(socketFd)) return false;
        }
        return true;
      },
      30s));
  std::printf("the stalled bodies were all closed %lld ms after the flood\n", millisecondsSince(flooded));
}

}  // namespace
}  // namespace zx4
