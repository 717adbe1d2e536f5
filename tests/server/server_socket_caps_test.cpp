// The server's caps over real loopback sockets: connections past the cap,
// the descriptors kept in reserve, accept() running out of descriptors, and
// a port already taken.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/logging/log.hpp"
#include "common/logging/log_buffer.hpp"
#include "server_socket_support.hpp"
#include "support/test_log_sinks.hpp"

namespace zx4 {
namespace {

using test::HTTPTestClient;

std::size_t countLogged(const std::string& message, std::uint64_t since) {
  std::size_t count = 0;
  for (const auto& entry : test::logRing().getLogsSince(since, LogBuffer::kCapacity)) {
    count += entry.message == message ? 1 : 0;
  }
  return count;
}

// Lowers this process's soft descriptor limit while it lives, so that the
// server's budget (built when the server starts) and accept() meet a small
// limit the test can fill.
class SmallDescriptorLimit {
 public:
  explicit SmallDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~SmallDescriptorLimit() {
    for (const int descriptor : fillers_) ::close(descriptor);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  // Opens descriptors until the last one opened is at least `number`, or
  // until none is left when `number` is negative.
  void fillUpTo(int number) {
    for (;;) {
      const int descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (descriptor < 0) return;
      fillers_.push_back(descriptor);
      if (number >= 0 && descriptor >= number) return;
    }
  }
  void release() {
    for (const int descriptor : fillers_) ::close(descriptor);
    fillers_.clear();
  }

 private:
  rlimit saved_{};
  std::vector<int> fillers_;
};

const std::string kItemRequest = "GET /api/items/1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

TEST_F(ServerSocketTest, ConnectionsPastTheCapAreAnswered503UntilOneEnds) {
  startWithRoutes([](HTTPServer::Options& options) { options.limits.maxConnections = 2; });
  auto first = std::make_unique<HTTPTestClient>("127.0.0.1", port());
  HTTPTestClient second("127.0.0.1", port());
  ASSERT_EQ(first->request("GET", "/api/items/1").status, 200);
  ASSERT_EQ(second.request("GET", "/api/items/2").status, 200);

  const auto refused = test::rawExchange("127.0.0.1", port(), kItemRequest);
  EXPECT_EQ(refused.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << refused;
  EXPECT_NE(refused.find("Retry-After: 1\r\n"), std::string::npos) << refused;
  EXPECT_TRUE(refused.ends_with(R"({"error": "Too many connections"})")) << refused;

  first.reset();
  EXPECT_TRUE(eventually([this] {
    return test::rawExchange("127.0.0.1", port(), kItemRequest).rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
  }));
  EXPECT_EQ(second.request("GET", "/api/items/3").status, 200);
}

// With a soft limit of 256 the last 64 descriptors are the reserve.
TEST_F(ServerSocketTest, ASocketThatWouldTakeAReservedDescriptorIsClosedUnanswered) {
  SmallDescriptorLimit limit(256);
  startWithRoutes();
  limit.fillUpTo(200);
  EXPECT_EQ(test::rawExchange("127.0.0.1", port(), kItemRequest), "");
  limit.release();
  EXPECT_TRUE(eventually([this] {
    return test::rawExchange("127.0.0.1", port(), kItemRequest).rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
  }));
}

// accept() failing for want of descriptors is waited out (logged once, not
// on every retry), and the client that waited in the backlog is served.
TEST_F(ServerSocketTest, RunningOutOfDescriptorsIsWaitedOutAndTheWaitingClientServed) {
  test::configureTestLogging(LogLevel::info, std::nullopt);  // records reach the log ring
  SmallDescriptorLimit limit(256);
  startWithRoutes();
  const auto since = test::logRing().lastId();
  // The client's socket is made before the descriptors run out: a
  // descriptor freed for it afterwards could go to another thread first.
  const int client = clientSocket();
  ASSERT_GE(client, 0);
  limit.fillUpTo(-1);
  ASSERT_TRUE(connectSocket(client, port()));
  ASSERT_EQ(::send(client, kItemRequest.data(), kItemRequest.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(kItemRequest.size()));
  ASSERT_TRUE(eventually([since] { return countLogged("Accept failed", since) > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // several retries pass meanwhile
  limit.release();
  const auto answer = readUntilClosed(client);
  ::close(client);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_EQ(countLogged("Accept failed", since), 1u);
}

TEST_F(ServerSocketTest, ABusyPortFailsTheRun) {
  asio::io_context io;
  asio::ip::tcp::acceptor taken(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto busy = taken.local_endpoint().port();
  ASSERT_FALSE(start({}, [busy](HTTPServer::Options& options) { options.port = busy; }));
  try {
    std::rethrow_exception(runFailure());
  } catch (const std::exception& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot listen on 127.0.0.1:" + std::to_string(busy) + ": Address already in use");
  }
  server_.reset();
}

}  // namespace
}  // namespace zx4
