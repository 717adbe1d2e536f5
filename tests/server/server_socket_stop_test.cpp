// The server's stop over real loopback sockets: with connections open, while
// an answer is being written, and with a client that never reads its answer.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "server_socket_support.hpp"

namespace zx4 {
namespace {

using test::HTTPTestClient;

TEST_F(ServerSocketTest, StoppingEndsTheRunWithConnectionsOpen) {
  startWithRoutes();
  HTTPTestClient idle("127.0.0.1", port());
  EXPECT_EQ(idle.request("GET", "/api/items/1").status, 200);
  stopServer();
  EXPECT_EQ(runFailure(), nullptr);
  EXPECT_EQ(idle.request("GET", "/api/items/1").status, 0);
}

// The stop finds the connection still writing a keep-alive answer; it ends
// once the answer is out instead of waiting for another request. The grace
// outlasts any reading, however slow the machine.
TEST_F(ServerSocketTest, StoppingWhileAnAnswerIsWrittenEndsTheConnectionAfterIt) {
  startWithRoutes([](HTTPServer::Options& options) { options.limits.stopGrace = std::chrono::hours(1); });
  ClientSocket client(connectTo(port(), kSmallReceiveBuffer));
  ASSERT_GE(client.fd(), 0);
  const std::string request = "GET /api/large HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(client.fd(), request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  ASSERT_TRUE(readable(client.fd()));
  server_->stop();
  // Refused connections show the listener has stopped and asked its
  // connections to end, before this client reads the rest.
  EXPECT_TRUE(eventually([this] {
    const int probe = connectTo(port());
    if (probe >= 0) ::close(probe);
    return probe < 0;
  }));
  const auto answer = readUntilClosed(client.fd());
  char more = 0;
  EXPECT_EQ(::recv(client.fd(), &more, 1, MSG_DONTWAIT), 0) << "the server kept the connection open";
  client.close();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_TRUE(answer.ends_with(std::string(64, 'x') + "\"")) << answer.size();
  stopServer();
}

// A client that never reads its large answer holds the stop only for the
// grace: then its connection is closed and the run ends.
TEST_F(ServerSocketTest, AStopClosesAConnectionWhoseClientNeverReadsItsAnswer) {
  startWithRoutes([](HTTPServer::Options& options) {
    options.limits.requestTimeout = std::chrono::hours(1);
    options.limits.stopGrace = std::chrono::milliseconds(50);
  });
  ClientSocket client(connectTo(port(), kSmallReceiveBuffer));
  ASSERT_GE(client.fd(), 0);
  const std::string request = "GET /api/large HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(client.fd(), request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  ASSERT_TRUE(readable(client.fd()));
  stopServer();
  EXPECT_FALSE(server_) << "the stop waited for the client";
}

}  // namespace
}  // namespace zx4
