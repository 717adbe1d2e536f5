// The zx4 binary's memory under clients that never read: a thousand
// "/ws/levels" clients cost bounded memory, given back when they go, and
// hundreds that ask for large answers cost far less than the answers would
// together. Memory is measured in builds without sanitizers; every wait is
// for an event, with generous limits.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "limits_e2e_support.hpp"
#include "server/audit_logger.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 1,000 "/ws/levels" clients that never read: past the session cap, each
// is answered 503 or takes the place of a stalled one, and no more than
// the cap hold sessions at once; they stall and are dropped. Memory stays
// within a few tens of MiB of where it started, and returns near it once
// they are gone.
TEST_F(LimitsEndToEndTest, ClientsThatNeverReadCostBoundedMemoryGivenBackWhenTheyGo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's shadow memory and quarantine of freed blocks say nothing
  // about the server's own use.
  GTEST_SKIP() << "memory is measured in builds without sanitizers";
#endif
  double start = 0;
  ASSERT_NO_FATAL_FAILURE(startWarm(start));
  const pid_t pid = server_->pid();

  int sessions = 0;
  int refused = 0;
  double peak = start;
  ASSERT_NO_FATAL_FAILURE(openClientsThatNeverRead(0, sessions, refused, [&](int i) {
    if (i % 50 == 0) peak = std::max(peak, residentMiB(pid));
  }));
  EXPECT_GE(sessions, 128);
  EXPECT_EQ(sessions + refused, 1000);
  EXPECT_TRUE(eventually(
      [&] {
        std::size_t held = 0;
        for (const int socketFd : sockets_) held += closedByServer(socketFd) ? 0 : 1;
        return held <= 128;
      },
      10s));
  // Wait for the server to drop every stalled client.
  const bool allDropped = eventually(
      [&] {
        peak = std::max(peak, residentMiB(pid));
        return allDroppedByServer();
      },
      60s);
  EXPECT_TRUE(allDropped || !privateNetwork);
  std::printf("resident memory: %.1f MiB at start, %.1f MiB at most\n", start, peak);
  EXPECT_LT(peak - start, 80.0);

  closeSockets();
  expectMemoryBackNear(start);
  EXPECT_TRUE(answersRequests());
}

// 256 clients from four addresses each ask for a large answer (a thousand
// audit records of 2 KiB) and never read it. The server holds a
// bounded share of those answers and closes the clients that take nothing
// to make room, so its resident memory stays far below what the answers
// would take together; a client that reads still gets the answer whole.
TEST_F(LimitsEndToEndTest, ClientsThatNeverReadLargeAnswersCostBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "memory is measured in builds without sanitizers";
#endif
  fs::create_directories(home_ / ".zx4" / "audit");
  {
    std::ofstream day(home_ / ".zx4" / "audit" /
                      ("audit-" + AuditLogger::dayKey(std::chrono::system_clock::now()) + ".log"));
    AuditLogger::Entry entry{"2026-12-15T12:00:00Z", "POST", "/api/" + std::string(2000, 'p'), 404, 1, "127.0.0.2",
                             "agent/1", std::nullopt};
    for (int i = 0; i < 1000; ++i) day << AuditLogger::encode(entry) << "\n";
  }
  ASSERT_TRUE(start({}));
  ASSERT_TRUE(eventually(answersRequests, 10s));
  const double baseline = residentMiB(server_->pid());
  const std::string request = "GET /api/audit/recent?limit=1000 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string closing = "GET /api/audit/recent?limit=1000 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  const auto whole = test::rawExchange("127.0.0.1", kServerPort, closing, 30'000ms);
  ASSERT_EQ(whole.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << whole.substr(0, 200);
  std::printf("one answer: %.1f MiB\n", static_cast<double>(whole.size()) / (1024 * 1024));

  for (int address = 2; address <= 5; ++address) {
    const std::string source = "127.0.0." + std::to_string(address);
    for (int i = 0; i < 64; ++i) {
      const int socketFd = connectToServer(true, 0, source.c_str());
      ASSERT_GE(socketFd, 0);
      ::send(socketFd, request.data(), request.size(), MSG_NOSIGNAL);
      sockets_.push_back(socketFd);
    }
  }
  // Every client has its answer (or its part of one) or was closed. A
  // client never reads, so one that has stays so; the wait goes on while
  // more of them get there, however slowly a loaded machine serves them,
  // and only a minute in which none more does fails.
  double peak = baseline;
  std::size_t served = 0;
  for (bool more = true; more && served < sockets_.size();) {
    const std::size_t before = served;
    more = eventually(
        [&] {
          peak = std::max(peak, residentMiB(server_->pid()));
          served = 0;
          for (const int socketFd : sockets_) {
            pollfd waiting{socketFd, POLLIN, 0};
            served += ::poll(&waiting, 1, 0) == 1 ? 1 : 0;
          }
          return served > before;
        },
        60s);
  }
  EXPECT_EQ(served, sockets_.size()) << "clients with their answer or closed";
  peak = std::max(peak, residentMiB(server_->pid()));
  std::printf("resident memory: %.1f MiB at start, %.1f MiB at most\n", baseline, peak);
  EXPECT_LT(peak, 256.0);

  std::string answer;
  EXPECT_TRUE(eventually(
      [&] {
        answer = test::rawExchange("127.0.0.1", kServerPort, closing, 10'000ms);
        return answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
      },
      30s))
      << answer.substr(0, 200) << (server_->running() ? "" : " (the server has ended)") << "\n"
      << debugLog().substr(debugLog().size() > 3000 ? debugLog().size() - 3000 : 0);
  EXPECT_EQ(answer.size(), whole.size());
}

// Eight buses named with 1,048,000 characters each make the bus list an
// answer of 8.4 MB. 128 clients on 128 addresses ask for it and never read.
// Each answer counts against the bound from the moment it is built, and
// none is built without room for it: the server's peak resident memory
// stays far below what the answers would take together (3.1 GB before),
// and the operator's stop of every take, sent right after them, is
// answered within 10 s (30 s and more before; well under a second on a
// quiet machine, printed).
TEST_F(LimitsEndToEndTest, ClientsThatNeverReadTheBusListCostBoundedMemoryAndTheOperatorIsServed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "memory is measured in builds without sanitizers";
#endif
  ASSERT_TRUE(start({}));
  for (char letter = 'a'; letter < 'a' + 8; ++letter) {
    const std::string body = R"({"name":")" + std::string(1'048'000, letter) + R"("})";
    const auto created = test::rawExchange("127.0.0.1", kServerPort,
                                           "POST /api/buses HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                           "application/json\r\nConnection: close\r\nContent-Length: " +
                                               std::to_string(body.size()) + "\r\n\r\n" + body,
                                           30'000ms);
    ASSERT_EQ(created.rfind("HTTP/1.1 201", 0), 0u) << created.substr(0, 300);
  }
  const std::string request = "GET /api/buses HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (int client = 1; client <= 128; ++client) {
    const std::string source = "127.0.4." + std::to_string(client);
    const int socketFd = connectToServer(true, 0, source.c_str());
    ASSERT_GE(socketFd, 0);
    ::send(socketFd, request.data(), request.size(), MSG_NOSIGNAL);
    sockets_.push_back(socketFd);
  }
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(statusFrom("127.0.0.100", "POST /api/recording/stop-all HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                      "Content-Length: 0\r\nConnection: close\r\n\r\n"),
            200);
  // Only the few answers the bound holds are built ahead of it.
  const auto stopAnswered = millisecondsSince(asked);
  std::printf("the stop of every take was answered in %lld ms\n", stopAnswered);
  EXPECT_LT(stopAnswered, 10'000);

  // Every client has its answer (or its part of one), or was closed.
  EXPECT_TRUE(eventually([&] { return allReadable(sockets_); }, 600s));
  const double peak = residentMiB(server_->pid(), "VmHWM:");
  std::printf("peak resident memory: %.1f MiB\n", peak);
  EXPECT_LT(peak, 512.0);
}

}  // namespace
}  // namespace zx4
