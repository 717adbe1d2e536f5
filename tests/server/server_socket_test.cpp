// The server over real loopback sockets: routing, body limits, malformed
// requests, the Origin check, the audit log, static files, time limits, and
// the caps on connections and descriptors.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <fstream>
#include <thread>

#include "common/logging/log.hpp"
#include "common/logging/log_buffer.hpp"

#include "server/json_serializer.hpp"
#include "server/support/http_test_client.hpp"
#include "server/support/server_fixture.hpp"
#include "support/test_log_sinks.hpp"

namespace zx4 {
namespace {

using test::HTTPTestClient;

// Answers like the route families do when a body cannot be read.
HTTPHandler echoBody(HTTPStatus failureStatus) {
  return [failureStatus](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    try {
      co_return HTTPResponse::json(HTTPStatuses::ok, "{\"length\":" + std::to_string(request.body().size()) + "}");
    } catch (const RequestBodyError& error) {
      co_return HTTPResponse::json(failureStatus, JSONSerializer::serializeErrorMessage(
                                                      std::string("Invalid request body: ") + error.what()));
    }
  };
}

HTTPHandler describe(std::string name) {
  return [name](HTTPRequest& request) -> asio::awaitable<HTTPResponse> {
    std::string text = name;
    for (const auto& [key, value] : request.parameters.values()) text += " " + key + "=" + value;
    if (request.query) text += " ?" + *request.query;
    text += " from " + request.peerAddress;
    co_return HTTPResponse::json(HTTPStatuses::ok, "\"" + text + "\"");
  };
}

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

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

int clientSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

bool connectSocket(int socketFd, unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// A `receiveBuffer` of bytes fixes the client's receive buffer, so that the
// system does not grow it.
int connectTo(unsigned short port, int receiveBuffer = 0) {
  const int socketFd = clientSocket();
  if (receiveBuffer > 0) ::setsockopt(socketFd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  if (!connectSocket(socketFd, port)) {
    ::close(socketFd);
    return -1;
  }
  return socketFd;
}

// Only guards against a hang: the waits below end on an event.
constexpr int kHangGuardMs = 20'000;

bool readable(int socketFd) {
  pollfd waiting{socketFd, POLLIN, 0};
  return ::poll(&waiting, 1, kHangGuardMs) == 1;
}

std::string readUntilClosed(int socketFd) {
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
std::size_t largeBodyBytes() {
  static const std::size_t bytes = [] {
    std::size_t least = 0;
    std::size_t initial = 0;
    std::size_t most = 4 * 1024 * 1024;
    std::ifstream("/proc/sys/net/ipv4/tcp_wmem") >> least >> initial >> most;
    return 2 * most;
  }();
  return bytes;
}
constexpr int kSmallReceiveBuffer = 4096;

const std::string kItemRequest = "GET /api/items/1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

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

TEST_F(ServerSocketTest, RoutesRequestsOverOneKeepAliveConnection) {
  startWithRoutes();
  HTTPTestClient client("127.0.0.1", port());
  const std::vector<std::tuple<std::string, std::string, int, std::string>> cases{
      {"GET", "/api/items/storage", 200, "\"storage from 127.0.0.1\""},
      {"GET", "/api/items/7?x=1", 200, "\"item id=7 ?x=1 from 127.0.0.1\""},
      {"DELETE", "/api/items/7", 200, "\"deleted id=7 from 127.0.0.1\""},
      {"GET", "/api/unknown", 404, ""},
      {"PATCH", "/api/items/7", 404, ""},
      {"POST", "/api/fail", 500, R"({"error": "no luck"})"},
      {"GET", "/", 200, "<h1>ZX4</h1>"},
  };
  for (const auto& [method, target, status, body] : cases) {
    const auto answer = client.request(method, target);
    EXPECT_EQ(answer.status, status) << method << " " << target;
    EXPECT_EQ(answer.body, body) << method << " " << target;
  }
  EXPECT_TRUE(client.connected());
  EXPECT_EQ(client.request("HEAD", "/").status, 404);
}

TEST_F(ServerSocketTest, ServesTheUiFolderAndNothingOutsideIt) {
  startWithRoutes();
  HTTPTestClient client("127.0.0.1", port());
  auto answer = client.request("GET", "/");
  EXPECT_EQ(answer.header("Content-Type"), "text/html; charset=utf-8");
  answer = client.request("GET", "/css/app.css");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(client.request("GET", "/css").status, 500);
  EXPECT_EQ(client.request("GET", "/missing.png").status, 404);
  const auto escape =
      test::rawExchange("127.0.0.1", port(), "GET /../secret.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(escape.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << escape;
  EXPECT_EQ(escape.find("secret"), std::string::npos);
}

TEST_F(ServerSocketTest, ABodyOverItsCapIsRefusedAndTheConnectionGoesOn) {
  startWithRoutes();
  HTTPTestClient client("127.0.0.1", port());
  auto answer = client.request("POST", "/api/items", std::string(16, 'x'));
  EXPECT_EQ(answer.body, R"({"length":16})");
  answer = client.request("PUT", "/api/big", std::string(1'048'576, 'x'));
  EXPECT_EQ(answer.body, R"({"length":1048576})");
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.request("GET", "/api/items/1").status, 200);

  // A chunked body declares no length: it is read, and the route answers.
  const auto chunked = test::rawExchange(
      "127.0.0.1", port(),
      "POST /api/items HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdef\r\n1\r\nx\r\n0\r\n\r\n"
      "GET /api/items/2 HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(chunked.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << chunked;
  EXPECT_NE(chunked.find("{\"error\": \"Invalid request body: Request body is larger than the limit of 16 bytes\"}"),
            std::string::npos)
      << chunked;
  EXPECT_NE(chunked.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << chunked;
}

// Only the head is sent: the answer must come without the body, or the
// exchange ends at its time limit with nothing (or "100 Continue") read. The
// route answers as it answers a chunked body over its cap.
TEST_F(ServerSocketTest, ABodyDeclaredOverItsCapIsRefusedFromTheHeadAndTheConnectionCloses) {
  startWithRoutes();
  const std::vector<std::tuple<std::string, std::string, std::size_t, std::string>> cases{
      {"POST /api/items", "Expect: 100-continue\r\n", 16, "400 Bad Request"},
      {"POST /api/items", "", 16, "400 Bad Request"},
      {"PUT /api/big", "Expect: 100-continue\r\n", 1'048'576, "500 Internal Server Error"},
      {"PUT /api/big", "", 1'048'576, "500 Internal Server Error"},
  };
  for (const auto& [line, expect, limit, status] : cases) {
    SCOPED_TRACE(line + " " + expect);
    const std::string head = line + " HTTP/1.1\r\nHost: localhost\r\n" + expect +
                             "Content-Length: " + std::to_string(limit == 16 ? 17 : 200'000'000) + "\r\n\r\n";
    const auto answer = test::rawExchange("127.0.0.1", port(), head);
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + status + "\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("{\"error\": \"Invalid request body: Request body is larger than the limit of " +
                          std::to_string(limit) + " bytes\"}"),
              std::string::npos)
        << answer;
  }
  // A body within the cap is still invited.
  const auto invited = test::rawExchange(
      "127.0.0.1", port(), "POST /api/items HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 16\r\n\r\n");
  EXPECT_EQ(invited, "HTTP/1.1 100 Continue\r\n\r\n");
}

TEST_F(ServerSocketTest, AnswersMalformedRequestsWith400AndKeepsServing) {
  startWithRoutes();
  const std::vector<std::string> cases{
      "BROKEN LINE\r\n\r\n",
      "GET /api/items/1 HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(40'000, 'a') + "\r\n\r\n",
      "POST /api/items HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\nnothex\r\n",
      "GET /api/items/1 HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
      std::string("\0\1\2\3\r\n\r\n", 8),
  };
  for (const auto& bytes : cases) {
    const auto answer = test::rawExchange("127.0.0.1", port(), bytes);
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << bytes.substr(0, 40) << " -> " << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
  }
  HTTPTestClient client("127.0.0.1", port());
  EXPECT_EQ(client.request("GET", "/api/items/1").status, 200);
}

TEST_F(ServerSocketTest, PipelinedRequestsAreAnsweredInOrder) {
  startWithRoutes();
  std::string requests;
  for (int i = 0; i < 20; ++i) requests += "GET /api/items/" + std::to_string(i) + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
  requests += "GET /api/items/last HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  const auto answers = test::rawExchange("127.0.0.1", port(), requests);
  std::size_t position = 0;
  for (int i = 0; i < 20; ++i) {
    position = answers.find("\"item id=" + std::to_string(i) + " ", position);
    ASSERT_NE(position, std::string::npos) << i;
  }
  EXPECT_NE(answers.find("item id=last", position), std::string::npos);
}

TEST_F(ServerSocketTest, RefusesForeignOriginsAndAuditsEveryMutatingRequest) {
  startWithRoutes();
  HTTPTestClient client("127.0.0.1", port());
  const test::Fields foreign{{"Origin", "http://evil.example"}, {"User-Agent", "tester/1"}};
  auto answer = client.request("POST", "/api/items", "{}", foreign);
  EXPECT_EQ(answer.status, 403);
  EXPECT_EQ(answer.body, R"({"error": "Origin not allowed"})");
  EXPECT_EQ(client.request("GET", "/api/items/1", "", foreign).status, 200);
  EXPECT_EQ(client.request("POST", "/api/items", "{}", {{"Origin", "http://127.0.0.1"}}).status, 200);
  EXPECT_EQ(client.request("DELETE", "/api/items/9?why=test").status, 200);
  EXPECT_EQ(client.request("POST", "/api/nowhere").status, 404);
  EXPECT_EQ(client.request("POST", "/api/fail").status, 500);

  std::istringstream lines(auditFile());
  std::vector<std::string> entries;
  for (std::string line; std::getline(lines, line);) entries.push_back(line);
  ASSERT_EQ(entries.size(), 5u) << auditFile();
  EXPECT_NE(entries[0].find(R"("method":"POST","path":"\/api\/items","status":403)"), std::string::npos) << entries[0];
  EXPECT_NE(entries[0].find(R"("ip":"127.0.0.1","userAgent":"tester\/1"})"), std::string::npos) << entries[0];
  EXPECT_NE(entries[1].find(R"("status":200)"), std::string::npos);
  EXPECT_NE(entries[2].find(R"("method":"DELETE","path":"\/api\/items\/9?why=test","status":200)"), std::string::npos);
  EXPECT_NE(entries[3].find(R"("path":"\/api\/nowhere","status":404)"), std::string::npos);
  EXPECT_NE(entries[4].find(R"("path":"\/api\/fail","status":500)"), std::string::npos);
}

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
