// The zx4 binary's connection places full of requests that trickle in, and
// browsers loading a page: each opens several connections at once from its
// one address and sends its whole request on each at once, over HTTP and
// over HTTPS. A connection that has not had the time to send its request
// (freshly accepted, in its TLS handshake) never gives way to the flood's
// newcomers, however many its address holds: every request is answered, and
// every write is carried out. Counts and times are bounded; every wait is
// for an event, with generous limits.

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "limits_e2e_trickles.hpp"

namespace zx4 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr unsigned short kTlsPort = 8443;
constexpr int kRounds = 60;
// A browser opens a page's connections as it reads the page, and sends on
// them as the page's script asks: a few milliseconds later.
constexpr auto kScriptTime = 10ms;

using TLSContext = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

// What came back on one connection of a page load.
struct Answer {
  int status = 0;  // 0: closed, or nothing within the limit, without an answer
  bool retryAfter = false;
  long long milliseconds = 0;  // since the page load began
};

// An answer whose head and body (by its Content-Length) are whole, parsed.
bool wholeAnswer(const std::string& bytes, Answer& answer) {
  const auto headEnd = bytes.find("\r\n\r\n");
  if (headEnd == std::string::npos) return false;
  const auto length = numberAfter(bytes.substr(0, headEnd), "Content-Length");
  if (bytes.size() < headEnd + 4 + (length ? *length : 0)) return false;
  if (bytes.rfind("HTTP/1.1 ", 0) == 0) answer.status = std::atoi(bytes.c_str() + 9);
  answer.retryAfter = bytes.substr(0, headEnd).find("\r\nRetry-After:") != std::string::npos;
  return true;
}

// One connection from `source`, over TLS when `context` is given (the
// server's certificate is not checked): its handshake, then `request` sent
// whole at once, and its answer read; the limit only ends a wait that would
// hang. It begins once the connection has been open for the time a page's
// script takes to ask for what it needs. It runs on a thread of its own, which blocks SIGPIPE: OpenSSL
// writes without MSG_NOSIGNAL, and a write to a connection the server has
// closed then fails instead of ending the test.
Answer exchange(const char* source, SSL_CTX* context, const std::string& request, Clock::time_point began) {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  Answer answer;
  const int socketFd = connectToServer(true, 0, source, context != nullptr ? kTlsPort : kServerPort);
  if (socketFd < 0) return answer;
  std::this_thread::sleep_for(kScriptTime);
  const timeval limit{30, 0};
  ::setsockopt(socketFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::unique_ptr<SSL, decltype(&SSL_free)> tls(context != nullptr ? SSL_new(context) : nullptr, &SSL_free);
  const auto send = [&](const std::string& bytes) {
    const auto size = static_cast<int>(bytes.size());
    if (tls) return SSL_write(tls.get(), bytes.data(), size) == size;
    return ::send(socketFd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == size;
  };
  const auto receive = [&](char* buffer, int size) -> long {
    return tls ? SSL_read(tls.get(), buffer, size) : ::recv(socketFd, buffer, static_cast<std::size_t>(size), 0);
  };
  const bool opened = !tls || (SSL_set_fd(tls.get(), socketFd) == 1 && SSL_connect(tls.get()) == 1);
  if (opened && send(request)) {
    std::string bytes;
    char buffer[4096];
    for (long count = 1; count > 0 && !wholeAnswer(bytes, answer);) {
      count = receive(buffer, sizeof buffer);
      if (count > 0) bytes.append(buffer, static_cast<std::size_t>(count));
    }
  }
  answer.milliseconds = millisecondsSince(began);
  ::close(socketFd);
  return answer;
}

// A browser on its own address loads a page every 0.5 s: `connections`
// at once, the first a PATCH of its track's gain (a value of its own each
// round), the others GETs of "/api/health".
struct Browser {
  const char* source;
  bool secure;
  int connections;
  int track;

  static double gainOf(int round) { return -0.5 * (round + 1); }

  std::string request(int connection, int round) const {
    if (connection > 0) return "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    char target[64];
    std::snprintf(target, sizeof target, "/api/tracks/%d?gain=%.1f", track, gainOf(round));
    return "PATCH " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
  }

  // Every page load's requests not answered 200, as sentences.
  std::vector<std::string> loadPages(SSL_CTX* context) const {
    std::vector<std::string> failures;
    const auto first = Clock::now();
    for (int round = 0; round < kRounds; ++round) {
      std::this_thread::sleep_until(first + round * 500ms);
      const auto began = Clock::now();
      std::vector<Answer> answers(static_cast<std::size_t>(connections));
      {
        std::vector<std::jthread> opening;
        for (int i = 0; i < connections; ++i) {
          opening.emplace_back([&, i] {
            answers[i] = exchange(source, secure ? context : nullptr, request(i, round), began);
          });
        }
      }
      for (int i = 0; i < connections; ++i) {
        const Answer& answer = answers[i];
        if (answer.status == 200) continue;
        failures.push_back("round " + std::to_string(round) + ", " + (i == 0 ? "PATCH" : "GET") + ": " +
                           (answer.status == 0 ? "closed unanswered" : std::to_string(answer.status)) +
                           (answer.retryAfter ? " with Retry-After" : "") + " after " +
                           std::to_string(answer.milliseconds) + " ms");
      }
    }
    return failures;
  }

  std::string name() const {
    return std::string(secure ? "HTTPS" : "HTTP") + ", " + std::to_string(connections) + " at once";
  }
};

// The track's gain as the server holds it; NaN when it cannot be read.
double gainOfTrack(int track) {
  const auto answer = test::rawExchange("127.0.0.1", kServerPort,
                                        "GET /api/tracks/" + std::to_string(track) +
                                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                                        30'000ms);
  const auto body = nlohmann::json::parse(answer.substr(answer.find("\r\n\r\n") + 4), nullptr, false);
  return body.is_object() && body.contains("gain") ? body["gain"].get<double>() : std::nan("");
}

// With a descriptor limit of 256 the server holds 96 connections, every
// one taken by a flood from 48 addresses with two each, which sends a byte
// every 40 ms from the first and opens again what the server closes (those
// it closes for their pace, 2 s on, are newcomers at once). Four browsers
// load a page every 0.5 s, 60 times, over HTTP and HTTPS, with four and
// with six connections at once. The flood's connections have stalled from
// their first byte on, so no newcomer is due a 503 while they hold places:
// every request is answered 200, and each track holds the gain its browser
// wrote last. (Before, a browser's address held more of the requests not
// yet whole than any of the flood's, and its newest connection, nothing of
// it read yet, gave way first.)
TEST_F(LimitsEndToEndTest, APagesConnectionsOpenedAtOnceAreAllAnsweredThroughATrickleFlood) {
  const auto [certificate, key] = test::writeSelfSignedPair(home_.string());
  ASSERT_TRUE(start({"ZX4_TLS_CERT=" + certificate, "ZX4_TLS_KEY=" + key, "ZX4_TLS_PORT=8443"}, 256));
  ASSERT_TRUE(server_->waitUntilListening(kTlsPort, 30s));
  const std::vector<Browser> browsers{
      {"127.0.1.1", false, 4, 1}, {"127.0.1.2", true, 4, 2}, {"127.0.1.3", false, 6, 3}, {"127.0.1.4", true, 6, 4}};
  for (std::size_t track = 0; track < browsers.size(); ++track) {
    ASSERT_EQ(statusFrom("127.0.0.1", "POST /api/tracks/create HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
                                      "Connection: close\r\n\r\n"),
              201);
  }
  TLSContext context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  ASSERT_TRUE(context);
  std::vector<std::vector<std::string>> failures(browsers.size());
  {
    Trickles flood(Trickles::sources(48, 2), {.head = Trickles::Head::trickled, .bytesPerSecond = 25, .reopen = true});
    ASSERT_TRUE(eventually([&] { return flood.opened() >= 96; }, 30s));
    {
      std::vector<std::jthread> loading;
      for (std::size_t i = 0; i < browsers.size(); ++i) {
        loading.emplace_back([&, i] { failures[i] = browsers[i].loadPages(context.get()); });
      }
    }
    std::printf("the flood opened %d connections\n", flood.opened());
  }
  for (std::size_t i = 0; i < browsers.size(); ++i) {
    SCOPED_TRACE(browsers[i].name());
    std::string listed;
    for (std::size_t shown = 0; shown < std::min<std::size_t>(failures[i].size(), 8); ++shown) {
      listed += "\n  " + failures[i][shown];
    }
    EXPECT_TRUE(failures[i].empty()) << failures[i].size() << " of " << kRounds * browsers[i].connections
                                     << " requests not answered 200, among them:" << listed;
    EXPECT_EQ(gainOfTrack(browsers[i].track), Browser::gainOf(kRounds - 1));
  }
}

}  // namespace
}  // namespace zx4
