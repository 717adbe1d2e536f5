#pragma once
// The limits suites' browsers: one connection's exchange over HTTP or TLS,
// timed (its connect and handshake, and its answer), and a browser that
// loads a page every 0.5 s, several connections at once, a write among
// them; and the gain of a track as the server holds it.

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

#include "limits_e2e_clients.hpp"
#include "limits_e2e_support.hpp"

namespace zx4 {

using TLSContext = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

// A client's TLS context that sends a browser's ClientHello: padded to 512
// bytes and more, as browsers pad theirs (OpenSSL's own is some 300 bytes).
inline TLSContext browserTlsContext() {
  TLSContext context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  if (context) SSL_CTX_set_options(context.get(), SSL_OP_TLSEXT_PADDING);
  return context;
}

// A browser opens a page's connections as it reads the page, and sends on
// them as the page's script asks: a few milliseconds later.
inline constexpr auto kScriptTime = std::chrono::milliseconds(10);

// What came back on one connection.
struct Answer {
  int status = 0;  // 0: closed, or nothing within the limit, without an answer
  bool retryAfter = false;
  long long openedMilliseconds = -1;  // its connect and handshake done, since it began; -1: never
  long long milliseconds = 0;         // its answer, or its end, since it began
};

// An answer whose head and body (by its Content-Length) are whole, parsed.
inline bool wholeAnswer(const std::string& bytes, Answer& answer) {
  const auto headEnd = bytes.find("\r\n\r\n");
  if (headEnd == std::string::npos) return false;
  const auto length = numberAfter(bytes.substr(0, headEnd), "Content-Length");
  if (bytes.size() < headEnd + 4 + (length ? *length : 0)) return false;
  if (bytes.rfind("HTTP/1.1 ", 0) == 0) answer.status = std::atoi(bytes.c_str() + 9);
  answer.retryAfter = bytes.substr(0, headEnd).find("\r\nRetry-After:") != std::string::npos;
  return true;
}

// One connection from `source`, over TLS when `context` is given (the
// server's certificate is not checked): its handshake once `scriptTime` has
// passed, then `request` sent whole at once, and its answer read; the limit
// only ends a wait that would hang. Times count from `began`. Run it on a
// thread that blocks SIGPIPE (see BlockedPipe): OpenSSL writes without
// MSG_NOSIGNAL, and a write to a connection the server has closed then
// fails instead of ending the test.
inline Answer exchange(const char* source, SSL_CTX* context, const std::string& request,
                       std::chrono::steady_clock::time_point began,
                       std::chrono::milliseconds scriptTime = kScriptTime) {
  Answer answer;
  const int socketFd = connectToServer(true, 0, source, context != nullptr ? kServerTlsPort : kServerPort);
  if (socketFd < 0) return answer;
  std::this_thread::sleep_for(scriptTime);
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
  if (opened) answer.openedMilliseconds = millisecondsSince(began);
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

// Blocks SIGPIPE on the calling thread while it lives (see exchange).
struct BlockedPipe {
  BlockedPipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  }
};

// A browser on its own address loads a page every 0.5 s, `rounds` times:
// `connections` at once, the first a PATCH of its track's gain (a value of
// its own each round), the others GETs of "/api/health".
struct Browser {
  static constexpr int kRounds = 60;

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
    using namespace std::chrono_literals;
    std::vector<std::string> failures;
    const auto first = std::chrono::steady_clock::now();
    for (int round = 0; round < kRounds; ++round) {
      std::this_thread::sleep_until(first + round * 500ms);
      const auto began = std::chrono::steady_clock::now();
      std::vector<Answer> answers(static_cast<std::size_t>(connections));
      {
        std::vector<std::jthread> opening;
        for (int i = 0; i < connections; ++i) {
          opening.emplace_back([&, i] {
            const BlockedPipe blocked;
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
inline double gainOfTrack(int track) {
  const auto answer = test::rawExchange(
      "127.0.0.1", kServerPort,
      "GET /api/tracks/" + std::to_string(track) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
      std::chrono::milliseconds(30'000));
  const auto body = nlohmann::json::parse(answer.substr(answer.find("\r\n\r\n") + 4), nullptr, false);
  return body.is_object() && body.contains("gain") ? body["gain"].get<double>() : std::nan("");
}

}  // namespace zx4
