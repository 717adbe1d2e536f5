#pragma once
// The benchmark's HTTP/1.1 load: keep-alive connections driven by one epoll
// loop per client thread over plain non-blocking sockets, each connection
// sending its next requests (one precomputed buffer) when the answers to the
// previous ones are in. It parses no more of an answer than its length, so
// that what the clients' core spends is mostly the kernel's loopback TCP and
// the server, not the client, sets the pace.

#include <sched.h>

#include <string>

namespace zx4::bench {

struct LoadPlan {
  unsigned short port = 0;
  std::string target;
  int connections = 64;
  // Requests written at once on a connection before its answers are read.
  int depth = 1;
  long requests = 0;
  // The client threads: one per core of this set, each pinned to its core.
  cpu_set_t cores{};
};

struct LoadResult {
  double cpuSeconds = 0;  // the client threads' own CPU time
  long answers = 0;
  long failures = 0;  // connections that broke off or got an answer cut short
};

// Sends about `plan.requests` requests (rounded up to whole rounds of
// `depth`) and returns once every connection has its last answers.
LoadResult driveLoad(const LoadPlan& plan);

}  // namespace zx4::bench
