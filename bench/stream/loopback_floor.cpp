// The loopback's own share of the live-audio figure: a bare sender that
// writes what the server writes to N listeners, and nothing else. On
// loopback the kernel charges the receiver's delivery and wake-up to the
// sending thread, so part of the server's CPU in stream_bench is not the
// server's work; this measures that part alone.
//
// Per listener, every two frame periods (21.33 ms, on absolute steady-clock
// deadlines), one gathered sendmsg of two WebSocket binary frames, each a
// 4-byte header (16-bit length) and a 4104-byte message (the timestamp and
// 1024 float samples), on TCP_NODELAY sockets with the server's send buffer
// of eight messages, in a private network namespace. The readers run in a
// child process, all on one epoll thread or a blocking thread each.
//
// Usage: kUsage below (--help prints it).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/private_network.hpp"
#include "usage.hpp"

namespace {

constexpr const char* kUsage =
    "Usage: loopback_floor [--seconds S] [--clients N] [--client-threads]\n"
    "  S: 20 by default, measured after one second of warm-up. N: 32.\n"
    "Prints the sender's CPU (getrusage over the measured steady duration) in\n"
    "percent of one core and per write.\n";

using Steady = std::chrono::steady_clock;

constexpr std::size_t kFrameBytes = 8 + 4 * 1024;  // timestamp, 512 stereo float frames
constexpr int kSendBufferBytes = 8 * static_cast<int>(kFrameBytes);
constexpr std::int64_t kRate = 48000;
constexpr std::int64_t kSamplesPerPair = 2 * 512;

struct Options {
  double seconds = 20;
  int clients = 32;
  bool threadEach = false;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--client-threads") == 0) options.threadEach = true;
    if (i + 1 == argc) break;
    if (std::strcmp(argv[i], "--seconds") == 0) options.seconds = std::stod(argv[i + 1]);
    if (std::strcmp(argv[i], "--clients") == 0) options.clients = std::stoi(argv[i + 1]);
  }
  return options;
}

// Reads until the peer closes: the bytes are not looked at.
void readUntilClosed(int socketFd) {
  std::vector<char> buffer(65536);
  while (::recv(socketFd, buffer.data(), buffer.size(), 0) > 0) {
  }
}

void readOnOneLoop(const std::vector<int>& sockets) {
  const int loop = ::epoll_create1(EPOLL_CLOEXEC);
  for (const int socketFd : sockets) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = socketFd;
    ::epoll_ctl(loop, EPOLL_CTL_ADD, socketFd, &event);
  }
  std::vector<char> buffer(65536);
  std::array<epoll_event, 64> ready{};
  std::size_t open = sockets.size();
  while (open > 0) {
    const int count = ::epoll_wait(loop, ready.data(), static_cast<int>(ready.size()), -1);
    for (int i = 0; i < count; ++i) {
      const int socketFd = ready[static_cast<std::size_t>(i)].data.fd;
      if (::recv(socketFd, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) continue;
      ::epoll_ctl(loop, EPOLL_CTL_DEL, socketFd, nullptr);
      --open;
    }
  }
  ::close(loop);
}

// The child: connects every reader, then reads until the sender closes.
[[noreturn]] void runReaders(unsigned short port, const Options& options) {
  std::vector<int> sockets;
  const sockaddr_in address = zx4::test::loopbackAddress(port);
  for (int i = 0; i < options.clients; ++i) {
    const int socketFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
    sockets.push_back(socketFd);
  }
  if (!options.threadEach) {
    readOnOneLoop(sockets);
    ::_exit(0);
  }
  std::vector<std::thread> threads;
  for (const int socketFd : sockets) threads.emplace_back([socketFd] { readUntilClosed(socketFd); });
  for (auto& thread : threads) thread.join();
  ::_exit(0);
}

// The bytes of one frame as the server sends it: a final binary frame with a
// 16-bit payload length, unmasked.
struct Frame {
  std::array<unsigned char, 4> header{0x82, 126, static_cast<unsigned char>(kFrameBytes >> 8),
                                      static_cast<unsigned char>(kFrameBytes & 0xff)};
  std::vector<unsigned char> payload = std::vector<unsigned char>(kFrameBytes, 0);
};

double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& value) {
    return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Sent {
  long writes = 0, shortWrites = 0;
};

// One gathered write of a pair to every listener; a listener that cannot
// take it all counts as short, as the server would queue and not block.
void sendPair(const std::vector<int>& sockets, Frame& first, Frame& second, Sent& sent) {
  std::array<iovec, 4> parts{{{first.header.data(), first.header.size()},
                              {first.payload.data(), first.payload.size()},
                              {second.header.data(), second.header.size()},
                              {second.payload.data(), second.payload.size()}}};
  const auto total = static_cast<ssize_t>(2 * (first.header.size() + kFrameBytes));
  for (const int socketFd : sockets) {
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = parts.size();
    const ssize_t written = ::sendmsg(socketFd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    ++sent.writes;
    if (written != total) ++sent.shortWrites;
  }
}

std::vector<int> acceptListeners(int listening, int count) {
  std::vector<int> sockets;
  const int on = 1;
  for (int i = 0; i < count; ++i) {
    const int socketFd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (socketFd < 0) break;
    ::setsockopt(socketFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(socketFd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
    sockets.push_back(socketFd);
  }
  return sockets;
}

int listenOnLoopback(unsigned short& port) {
  const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = zx4::test::loopbackAddress(0);
  socklen_t length = sizeof address;
  if (::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return -1;
  if (::listen(listening, 256) != 0) return -1;
  // accept() gives up after this when a reader could not connect.
  const timeval patience{10, 0};
  ::setsockopt(listening, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return listening;
}

// Pair k is due at start + k * 1024 / 48000 s, in whole nanoseconds.
Steady::time_point dueAt(Steady::time_point start, std::int64_t pair) {
  return start + std::chrono::nanoseconds(pair * kSamplesPerPair * 1'000'000'000 / kRate);
}

}  // namespace

int main(int argc, char** argv) {
  zx4::bench::answerHelp(argc, argv, kUsage);
  const Options options = parse(argc, argv);
  if (!zx4::test::enterNewPrivateNetwork()) {
    std::fprintf(stderr, "no private network namespace on this system\n");
    return 1;
  }
  unsigned short port = 0;
  const int listening = listenOnLoopback(port);
  if (listening < 0) {
    std::fprintf(stderr, "could not listen on loopback\n");
    return 1;
  }
  const pid_t readers = ::fork();
  if (readers == 0) runReaders(port, options);
  const std::vector<int> sockets = acceptListeners(listening, options.clients);
  if (static_cast<int>(sockets.size()) != options.clients) {
    std::fprintf(stderr, "only %zu of %d readers connected\n", sockets.size(), options.clients);
    return 1;
  }

  Frame first, second;
  Sent sent;
  const auto start = Steady::now();
  const auto measureFrom = start + std::chrono::seconds(1);
  const auto measureTo = measureFrom + std::chrono::duration_cast<Steady::duration>(
                                           std::chrono::duration<double>(options.seconds));
  double cpuBefore = 0;
  Steady::time_point opened;
  bool measuring = false;
  for (std::int64_t pair = 0;; ++pair) {
    const auto due = dueAt(start, pair);
    std::this_thread::sleep_until(due);
    if (!measuring && due >= measureFrom) {
      measuring = true;
      sent = {};
      opened = Steady::now();
      cpuBefore = cpuSeconds();
    }
    if (measuring && due >= measureTo) break;
    sendPair(sockets, first, second, sent);
  }
  const double cpu = cpuSeconds() - cpuBefore;
  const double steadySeconds = std::chrono::duration<double>(Steady::now() - opened).count();

  for (const int socketFd : sockets) ::close(socketFd);
  ::close(listening);
  int status = 0;
  ::waitpid(readers, &status, 0);
  std::printf("loopback floor: %d clients, readers %s, %.1f s: sender CPU %.2f %% of one core, %.2f us per write "
              "(%ld writes of %zu bytes, %ld short)\n",
              options.clients, options.threadEach ? "on a blocking thread each" : "on one epoll thread", steadySeconds,
              cpu / steadySeconds * 100.0, sent.writes > 0 ? cpu / static_cast<double>(sent.writes) * 1e6 : 0.0,
              sent.writes, 2 * (first.header.size() + kFrameBytes), sent.shortWrites);
  return 0;
}
