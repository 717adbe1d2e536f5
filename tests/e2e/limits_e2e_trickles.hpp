#pragma once
// A flood of requests that trickle in, for the limits suites: connections
// from many loopback addresses, each sending a request (or a TLS
// ClientHello) at a steady pace far below any real client's, opened again
// when the server closes them, fresh addresses joining as they go; and the
// status of a request on a kept-alive connection.

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "limits_e2e_clients.hpp"
#include "limits_e2e_support.hpp"

namespace zx4 {

// The status of the answer to `request` on the kept-alive connection
// `socketFd` (its body read whole); 0 when none came within the limit.
inline int statusOn(int socketFd, const std::string& request, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  if (::send(socketFd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 0;
  std::string answer;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const auto headEnd = answer.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      const auto length = numberAfter(answer.substr(0, headEnd), "Content-Length");
      const std::size_t whole = headEnd + 4 + (length ? *length : 0);
      if (answer.size() >= whole) break;
    }
    pollfd waiting{socketFd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || ::poll(&waiting, 1, static_cast<int>(left)) != 1) return 0;
    char buffer[4096];
    const ssize_t count = ::recv(socketFd, buffer, sizeof buffer, 0);
    if (count <= 0) return 0;
    answer.append(buffer, static_cast<std::size_t>(count));
  }
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

// The ClientHello a TLS client sends first (OpenSSL's, as a test's client
// sends it).
inline const std::string& clientHello() {
  static const std::string hello = [] {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    std::unique_ptr<SSL, decltype(&SSL_free)> tls(SSL_new(context.get()), &SSL_free);
    BIO* written = BIO_new(BIO_s_mem());
    SSL_set_bio(tls.get(), BIO_new(BIO_s_mem()), written);
    SSL_connect(tls.get());  // writes its ClientHello, then waits for an answer that never comes
    char* bytes = nullptr;
    const long size = BIO_get_mem_data(written, &bytes);
    return std::string(bytes, static_cast<std::size_t>(size));
  }();
  return hello;
}

// Until stopped, a connection from each of `sources` sends a request that
// announces a megabyte of body at `bytesPerSecond` on average since it
// connected: every byte of it (a bare head first), or a browser's head at
// once and then its body; or, to the TLS port, a ClientHello at that pace.
// With `reopen`, one the server closes is opened again; without, it is
// counted and left closed. `freshPerSecond` more join, as many a second,
// each once from an address of its own (127.1.x.y).
class Trickles {
  using Clock = std::chrono::steady_clock;

 public:
  enum class Head { trickled, browserAtOnce, clientHello };
  struct Pace {
    Head head;
    int bytesPerSecond;
    bool reopen;
    int freshPerSecond = 0;
  };

  Trickles(const std::vector<std::string>& sources, Pace pace)
      : pace_(pace),
        head_(pace.head == Head::trickled        ? kBareHead
              : pace.head == Head::browserAtOnce ? kBrowserHead
                                                 : clientHello()),
        port_(pace.head == Head::clientHello ? kServerTlsPort : kServerPort) {
    sockets_.resize(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) sockets_[i].source = sources[i];
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  ~Trickles() {
    thread_.request_stop();
    thread_.join();
    for (const auto& socket : sockets_) {
      if (socket.fd >= 0) ::close(socket.fd);
    }
  }
  // Connections that have begun their request so far, and of those the
  // server closed.
  int opened() const { return opened_.load(); }
  int closed() const { return closed_.load(); }

  // `perAddress` sources on each of `addresses` loopback addresses from
  // 127.0.0.2 on.
  static std::vector<std::string> sources(int addresses, int perAddress) {
    std::vector<std::string> all;
    for (int address = 0; address < addresses; ++address) {
      all.insert(all.end(), perAddress, "127.0.0." + std::to_string(address + 2));
    }
    return all;
  }

 private:
  static inline const std::string kBareHead =
      "POST /api/buses HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: 1000000\r\n\r\n";
  static inline const std::string kBrowserHead =
      "POST /api/buses HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0\r\n"
      "Accept: application/json, text/plain, */*\r\nAccept-Language: en-GB,en;q=0.5\r\n"
      "Accept-Encoding: gzip, deflate\r\nOrigin: http://127.0.0.1:8080\r\n"
      "Referer: http://127.0.0.1:8080/buses\r\nContent-Length: 1000000\r\n\r\n";

  struct Socket {
    std::string source;
    int fd = -1;
    Clock::time_point opened;
    std::size_t sent = 0;  // of the request
    bool left = false;     // closed by the server, not to be opened again
    bool once = false;     // a fresh one: never opened again
  };

  void run(const std::stop_token& stop) {
    const auto began = Clock::now();
    while (!stop.stop_requested()) {
      const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
      for (auto fresh = static_cast<int>(pace_.freshPerSecond * elapsed); fresh_ < fresh; ++fresh_) {
        auto& joined = sockets_.emplace_back();
        joined.source = "127.1." + std::to_string(fresh_ / 250) + "." + std::to_string(fresh_ % 250 + 1);
        joined.once = true;
      }
      for (auto& socket : sockets_) {
        if (socket.fd >= 0 && socket.sent > 0 && closedByServer(socket.fd)) {
          ::close(socket.fd);
          socket.fd = -1;
          socket.left = !pace_.reopen || socket.once;
          ++closed_;
        }
        if (socket.left) continue;
        if (socket.fd < 0) open(socket);
        if (socket.fd >= 0) sendDue(socket);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  }

  void open(Socket& socket) {
    socket.fd = connectToServer(false, 0, socket.source.c_str(), port_);
    socket.opened = Clock::now();
    socket.sent = 0;
  }

  // What the pace asks for by now; the body is blanks.
  void sendDue(Socket& socket) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - socket.opened).count();
    const std::size_t due = (pace_.head == Head::browserAtOnce ? head_.size() : 0) +
                            static_cast<std::size_t>(pace_.bytesPerSecond * elapsed);
    if (due <= socket.sent) return;
    std::string bytes(due - socket.sent, ' ');
    if (socket.sent < head_.size()) {
      const std::size_t ofHead = std::min(bytes.size(), head_.size() - socket.sent);
      bytes.replace(0, ofHead, head_, socket.sent, ofHead);
    }
    const ssize_t count = ::send(socket.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count <= 0) return;
    if (socket.sent == 0) ++opened_;
    socket.sent += static_cast<std::size_t>(count);
  }

  Pace pace_;
  const std::string& head_;
  unsigned short port_;
  std::vector<Socket> sockets_;
  int fresh_ = 0;  // sources joined so far
  std::atomic<int> opened_{0};
  std::atomic<int> closed_{0};
  std::jthread thread_;
};

}  // namespace zx4
