// The server's time limits over real loopback sockets: a silent client, a
// body that stops coming, a head that is not whole in time or never comes,
// an idle kept-alive connection past the head's limit, and an answer cut
// only when its client takes nothing for the request's limit.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "server_socket_support.hpp"

namespace zx4 {
namespace {

using test::HTTPTestClient;

TEST_F(ServerSocketTest, ASilentClientIsClosedAfterTheTimeLimit) {
  startWithRoutes([](HTTPServer::Options& options) { options.limits.requestTimeout = std::chrono::milliseconds(300); });
  ClientSocket client(connectTo(port()));
  ASSERT_GE(client.fd(), 0);
  const std::string partial = "POST /api/items HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\nabc";
  ASSERT_EQ(::send(client.fd(), partial.data(), partial.size(), 0), static_cast<ssize_t>(partial.size()));
  // The server, not the hang guard, ends the wait: it closes unanswered.
  ASSERT_TRUE(readable(client.fd()));
  char byte = 0;
  EXPECT_EQ(::recv(client.fd(), &byte, 1, 0), 0);
}

// A body that stops coming, the head whole: closed unanswered once no byte
// has come for the head's time, long before the request's own.
TEST_F(ServerSocketTest, ABodyThatStopsComingIsClosedAfterTheHeadsTimeLimit) {
  startWithRoutes([](HTTPServer::Options& options) {
    options.limits.requestHeadTimeout = std::chrono::milliseconds(300);
    options.limits.requestTimeout = std::chrono::seconds(600);
  });
  ClientSocket client(connectTo(port()));
  ASSERT_GE(client.fd(), 0);
  const std::string partial = "POST /api/items HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\nabc";
  ASSERT_EQ(::send(client.fd(), partial.data(), partial.size(), 0), static_cast<ssize_t>(partial.size()));
  EXPECT_EQ(readUntilClosed(client.fd()), "");
  char byte = 0;
  EXPECT_EQ(::recv(client.fd(), &byte, 1, MSG_DONTWAIT), 0) << "still open after the hang guard";
}

// The head comes a line at a time, each well within the head's time limit
// of the one before: the server closes it once the head's limit has passed
// since its first byte, long before the request's own.
TEST_F(ServerSocketTest, ARequestHeadThatIsNotWholeInTimeIsClosedHoweverSteadilyItComes) {
  startWithRoutes([](HTTPServer::Options& options) {
    options.limits.requestHeadTimeout = std::chrono::milliseconds(300);
    options.limits.requestTimeout = std::chrono::seconds(600);
  });
  ClientSocket client(connectTo(port()));
  ASSERT_GE(client.fd(), 0);
  const std::string requestLine = "GET /api/items/1 HTTP/1.1\r\n";
  ASSERT_EQ(::send(client.fd(), requestLine.data(), requestLine.size(), 0), static_cast<ssize_t>(requestLine.size()));
  const auto started = std::chrono::steady_clock::now();
  const std::string headerLine = "X-Slow: 1\r\n";
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() - started < std::chrono::milliseconds(kHangGuardMs)) {
    pollfd waiting{client.fd(), POLLIN, 0};
    if (::poll(&waiting, 1, 100) == 1) {
      char byte = 0;
      closed = ::recv(client.fd(), &byte, 1, 0) <= 0;
      continue;
    }
    ::send(client.fd(), headerLine.data(), headerLine.size(), MSG_NOSIGNAL);
  }
  EXPECT_TRUE(closed);

  // A whole head is answered, whatever its time limit.
  HTTPTestClient other("127.0.0.1", port());
  EXPECT_EQ(other.request("GET", "/api/items/1").status, 200);
}

// A body trickling in below the minimum rate is closed unanswered once the
// rate's grace has passed, long before the head's time or the request's,
// however steadily its bytes come; one that comes faster is answered.
TEST_F(ServerSocketTest, ARequestSlowerThanTheMinimumRateIsClosedOnceTheGraceHasPassed) {
  startWithRoutes([](HTTPServer::Options& options) {
    options.limits.requestHeadTimeout = std::chrono::seconds(600);
    options.limits.requestTimeout = std::chrono::seconds(600);
    options.limits.minRequestBytesPerSecond = 500;
    options.limits.requestRateGrace = std::chrono::milliseconds(500);
  });
  const auto sendBody = [this](std::size_t piece, std::chrono::milliseconds every) {
    ClientSocket client(connectTo(port()));
    if (client.fd() < 0) return std::string("no connection");
    const std::string head =
        "PUT /api/big HTTP/1.1\r\nHost: localhost\r\nContent-Length: 8000\r\nConnection: close\r\n\r\n";
    ::send(client.fd(), head.data(), head.size(), MSG_NOSIGNAL);
    const std::string bytes(piece, 'x');
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t sent = 0; sent < 8000; sent += piece) {
      if (std::chrono::steady_clock::now() - started > std::chrono::milliseconds(kHangGuardMs)) break;
      std::this_thread::sleep_for(every);
      if (::send(client.fd(), bytes.data(), std::min(piece, 8000 - sent), MSG_NOSIGNAL) <= 0) break;
    }
    const std::string answer = readUntilClosed(client.fd());
    char byte = 0;
    const bool open = ::recv(client.fd(), &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
    return open ? std::string("(still open after the hang guard)") : answer;
  };
  EXPECT_EQ(sendBody(1, std::chrono::milliseconds(20)), "");
  EXPECT_EQ(sendBody(1000, std::chrono::milliseconds(10)).rfind("HTTP/1.1 ", 0), 0u);
}

// A connection that sends nothing from its accept (on the HTTPS port not even
// its TLS handshake) is closed once the head's time limit has passed, long
// before the request's own.
TEST_F(ServerSocketTest, AConnectionThatSendsNoHeadIsClosedAfterTheHeadsTimeLimit) {
  const auto [certificate, key] = test::writeSelfSignedPair(base_.string());
  startWithRoutes([certificate, key](HTTPServer::Options& options) {
    options.limits.requestHeadTimeout = std::chrono::milliseconds(300);
    options.limits.requestTimeout = std::chrono::seconds(600);
    options.resolveTls = [certificate, key] { return std::optional<HTTPSPair>(HTTPSPair{certificate, key, 0}); };
  });
  ASSERT_EQ(ports_.size(), 2u);
  for (const std::size_t listening : {0, 1}) {
    SCOPED_TRACE(listening == 0 ? "HTTP" : "HTTPS");
    ClientSocket client(connectTo(port(listening)));
    ASSERT_GE(client.fd(), 0);
    EXPECT_EQ(readUntilClosed(client.fd()), "");
    char byte = 0;
    EXPECT_EQ(::recv(client.fd(), &byte, 1, MSG_DONTWAIT), 0) << "still open after the hang guard";
  }
}

// An idle kept-alive connection is not timed like a head: it stays open
// while the server has room. A connection accepted after the answer, which
// the server closes once the head's time has passed, shows that this time
// has passed for the idle one too.
TEST_F(ServerSocketTest, AnIdleKeptAliveConnectionIsStillServedAfterTheHeadsTimeLimit) {
  startWithRoutes([](HTTPServer::Options& options) {
    options.limits.requestHeadTimeout = std::chrono::milliseconds(300);
    options.limits.requestTimeout = std::chrono::seconds(600);
  });
  HTTPTestClient idle("127.0.0.1", port());
  ASSERT_EQ(idle.request("GET", "/api/items/1").status, 200);
  ClientSocket silent(connectTo(port()));
  ASSERT_GE(silent.fd(), 0);
  EXPECT_EQ(readUntilClosed(silent.fd()), "");
  char byte = 0;
  ASSERT_EQ(::recv(silent.fd(), &byte, 1, MSG_DONTWAIT), 0) << "still open after the hang guard";
  EXPECT_EQ(idle.request("GET", "/api/items/2").status, 200);
}

// Two clients ask for a large answer. One takes nothing: once its answer
// has made no progress for the request's time, its connection is reset.
// The other reads it steadily, at about a megabyte a second, for longer
// than that time (the reset of the first, which asked after the second's
// answer began, shows it): its answer still comes whole.
TEST_F(ServerSocketTest, AnAnswerIsCutOnlyWhenItsClientTakesNothingForTheTimeLimit) {
  startWithRoutes([](HTTPServer::Options& options) { options.limits.requestTimeout = std::chrono::seconds(3); });
  const std::string request = "GET /api/large HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ClientSocket reader(connectTo(port(), 64 * 1024));
  ClientSocket idle(connectTo(port(), kSmallReceiveBuffer));
  ASSERT_TRUE(reader.fd() >= 0 && idle.fd() >= 0);
  ASSERT_EQ(::send(reader.fd(), request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  ASSERT_TRUE(readable(reader.fd()));
  ASSERT_EQ(::send(idle.fd(), request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));

  const auto started = std::chrono::steady_clock::now();
  constexpr double kBytesPerSecond = 1024.0 * 1024.0;
  std::string answer;
  char buffer[16 * 1024];
  const auto idleReset = [&idle] {
    pollfd waiting{idle.fd(), POLLRDHUP, 0};
    return ::poll(&waiting, 1, 0) > 0 && (waiting.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  };
  bool ended = false;
  while (!ended && !idleReset() && std::chrono::steady_clock::now() - started < std::chrono::milliseconds(kHangGuardMs)) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    if (static_cast<double>(answer.size()) >= elapsed.count() * kBytesPerSecond) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    const ssize_t count = ::recv(reader.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (count == 0) ended = true;
    if (count > 0) answer.append(buffer, static_cast<std::size_t>(count));
  }
  ASSERT_TRUE(idleReset()) << "the client that takes nothing was not reset";
  EXPECT_FALSE(ended) << "the reader's answer ended after " << answer.size() << " bytes, before the other was reset";
  answer += readUntilClosed(reader.fd());
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_TRUE(answer.ends_with(std::string(64, 'x') + "\"")) << answer.size();
}

}  // namespace
}  // namespace zx4
