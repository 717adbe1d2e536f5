/*
 * Opens keep-alive connections to a server on loopback, sends rounds of identical GET requests
 * over them and counts the whole answers. The calling thread connects the sockets and deals them
 * out to one epoll loop per client core, then starts the threads and waits for them. Each loop
 * takes rounds from one shared atomic count, so faster connections do more of the work. Answers
 * are tallied per thread and added to the shared totals at the end, which are read only after the
 * join.
 */
#include "load_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

namespace zx4::bench {
namespace {

// Room for a pipelined round of small answers or one small file with its
// header; a larger answer is not what this load is for.
constexpr std::size_t kBufferBytes = 64 * 1024;
// A server that answers nothing for this long has stopped: the run ends
// with the connections still waiting counted as failures.
constexpr int kStallMilliseconds = 10'000;
constexpr int kEventsPerWait = 128;

struct Shared {
  // Requests not yet taken. It ends at or below zero, since each connection that asks once too
  // often still subtracts.
  std::atomic<long> remaining;
  std::atomic<long> answers{0};
  std::atomic<long> failures{0};
};

struct Connection {
  int socket = -1;
  // Not zeroed: the main thread sets connections up inside the measured
  // time, which counts as the server's.
  std::unique_ptr<char[]> buffer{new char[kBufferBytes]};
  // Bytes at the front of the buffer not yet consumed as answers.
  std::size_t filled = 0;
  int awaiting = 0;  // answers of the current round still due
};

// Counts the calling thread alone, so both readings of a difference must be taken on the same
// thread.
double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

int connectTo(unsigned short port) {
  // The socket stays blocking until connect() has returned, so success or failure is known here;
  // only then does it become non-blocking for the epoll loop.
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket);
    return -1;
  }
  // Without TCP_NODELAY a small round could be held back until earlier data is acknowledged.
  const int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
  return socket;
}

// Loopback takes a small round whole; a full socket (a server that stopped
// reading) is waited for rather than spun on.
bool sendAll(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the process.
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd writable{socket, POLLOUT, 0};
    if (::poll(&writable, 1, kStallMilliseconds) <= 0) return false;
  }
  return true;
}

// The length of the first whole answer in `data`, or 0 while it is not all in.
std::size_t wholeAnswerLength(std::string_view data) {
  const auto headerEnd = data.find("\r\n\r\n");
  if (headerEnd == std::string_view::npos) return 0;
  const std::string_view header = data.substr(0, headerEnd + 2);
  std::size_t bodyLength = 0;
  constexpr std::string_view kField = "\r\nContent-Length: ";
  // The field is looked for in the header only and from a line start, so a body holding the same
  // text cannot match. Without it the body length stays 0.
  if (const auto field = header.find(kField); field != std::string_view::npos) {
    for (std::size_t at = field + kField.size(); at < header.size() && header[at] >= '0' && header[at] <= '9'; ++at) {
      bodyLength = bodyLength * 10 + static_cast<std::size_t>(header[at] - '0');
    }
  }
  // With the blank line found at 40 and a Content-Length of 5, the answer is 40 + 4 + 5 = 49
  // bytes; 48 bytes in hand still give 0.
  const std::size_t whole = headerEnd + 4 + bodyLength;
  return data.size() >= whole ? whole : 0;
}

// Must be given all its sockets before run(), because epoll holds pointers into the connection
// vector and growing it would move the elements.
class ClientThread {
 public:
  ClientThread(const LoadPlan& plan, std::string_view round, Shared& shared)
      : plan_(plan), round_(round), shared_(shared) {}

  void adopt(int socket) {
    connections_.emplace_back();
    connections_.back().socket = socket;
  }

  // Runs until every connection has finished; returns its CPU seconds.
  double run() {
    const double start = threadCpuSeconds();
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    for (auto& connection : connections_) {
      epoll_event interest{EPOLLIN, {.ptr = &connection}};
      ::epoll_ctl(poller, EPOLL_CTL_ADD, connection.socket, &interest);
      // Only connections with a round under way are counted as open; the others were already
      // closed by startRound().
      if (startRound(connection)) ++open_;
    }
    epoll_event events[kEventsPerWait];
    while (open_ > 0) {
      const int ready = ::epoll_wait(poller, events, kEventsPerWait, kStallMilliseconds);
      if (ready < 0 && errno == EINTR) continue;
      // Zero means the stall limit passed without an event on this thread's sockets.
      if (ready <= 0) break;
      for (int index = 0; index < ready; ++index) read(*static_cast<Connection*>(events[index].data.ptr));
    }
    // Sockets still open here were cut off by a stall or a failed wait; finished ones carry -1 and
    // have been counted already.
    for (auto& connection : connections_) {
      if (connection.socket < 0) continue;
      shared_.failures.fetch_add(1, std::memory_order_relaxed);
      ::close(connection.socket);
    }
    ::close(poller);
    shared_.answers.fetch_add(answers_, std::memory_order_relaxed);
    return threadCpuSeconds() - start;
  }

 private:
  // Takes the next round from the shared count; false when there is none.
  bool startRound(Connection& connection) {
    // fetch_sub returns the count before the subtraction. With 10 requests and a depth of 4,
    // takers see 10, 6 and 2 and send 12 requests in all; the next sees -2 and stops.
    if (shared_.remaining.fetch_sub(plan_.depth, std::memory_order_relaxed) <= 0) {
      end(connection, false);
      return false;
    }
    connection.awaiting = plan_.depth;
    if (sendAll(connection.socket, round_)) return true;
    end(connection, true);
    return false;
  }

  void read(Connection& connection) {
    char* buffer = connection.buffer.get();
    const ssize_t received = ::recv(connection.socket, buffer + connection.filled, kBufferBytes - connection.filled, 0);
    if (received < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // Zero bytes means the peer closed. A full buffer is also a failure: the next recv() would
    // have no room and return 0, as if the peer had closed.
    if (received <= 0 || connection.filled + static_cast<std::size_t>(received) == kBufferBytes) {
      end(connection, true);
      --open_;
      return;
    }
    connection.filled += static_cast<std::size_t>(received);
    std::size_t used = 0;
    while (connection.awaiting > 0) {
      const std::size_t whole = wholeAnswerLength(std::string_view(buffer + used, connection.filled - used));
      if (whole == 0) break;
      used += whole;
      --connection.awaiting;
      ++answers_;
    }
    // The start of an unfinished answer moves to the front, where the next parse begins and the
    // next recv() appends.
    if (used > 0) {
      std::memmove(buffer, buffer + used, connection.filled - used);
      connection.filled -= used;
    }
    if (connection.awaiting == 0 && !startRound(connection)) --open_;
  }

  // Leaves open_ alone, since run() calls it through startRound() before the connection has been
  // counted; read() does the subtraction itself.
  void end(Connection& connection, bool failed) {
    if (failed) shared_.failures.fetch_add(1, std::memory_order_relaxed);
    ::close(connection.socket);
    connection.socket = -1;
  }

  const LoadPlan& plan_;
  // Views the string in driveLoad(), which outlives the threads because they are joined there.
  std::string_view round_;
  Shared& shared_;
  std::vector<Connection> connections_;
  int open_ = 0;
  long answers_ = 0;
};

std::vector<int> clientCores(const cpu_set_t& cores) {
  std::vector<int> list;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &cores)) list.push_back(cpu);
  }
  // An empty set yields one thread that is not pinned, and keeps the modulo in driveLoad() from
  // dividing by zero.
  if (list.empty()) list.push_back(-1);
  return list;
}

}  // namespace

LoadResult driveLoad(const LoadPlan& plan) {
  std::string round;
  for (int index = 0; index < plan.depth; ++index) {
    round += "GET " + plan.target + " HTTP/1.1\r\nHost: localhost\r\nUser-Agent: http_bench\r\n\r\n";
  }
  Shared shared;
  shared.remaining = plan.requests;
  const auto cores = clientCores(plan.cores);
  std::vector<ClientThread> threads;
  threads.reserve(cores.size());
  for (std::size_t index = 0; index < cores.size(); ++index) threads.emplace_back(plan, round, shared);
  LoadResult result;
  for (int index = 0; index < plan.connections; ++index) {
    const int socket = connectTo(plan.port);
    if (socket < 0) {
      ++result.failures;
      continue;
    }
    // Round robin: five connections on two threads go 0, 2, 4 and 1, 3.
    threads[static_cast<std::size_t>(index) % threads.size()].adopt(socket);
  }
  std::vector<double> cpuSeconds(threads.size());
  std::vector<std::thread> running;
  for (std::size_t index = 0; index < threads.size(); ++index) {
    // The index is captured by value because the loop changes it; each thread writes only its own
    // element of cpuSeconds, so no lock is needed.
    running.emplace_back([&, index] {
      if (cores[index] >= 0) {
        cpu_set_t own;
        CPU_ZERO(&own);
        CPU_SET(cores[index], &own);
        ::pthread_setaffinity_np(::pthread_self(), sizeof own, &own);
      }
      cpuSeconds[index] = threads[index].run();
    });
  }
  for (auto& thread : running) thread.join();
  for (const double seconds : cpuSeconds) result.cpuSeconds += seconds;
  result.answers = shared.answers.load();
  // Added to the connections that could not be opened, counted above.
  result.failures += shared.failures.load();
  return result;
}

}  // namespace zx4::bench
