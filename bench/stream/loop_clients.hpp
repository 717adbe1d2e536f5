#pragma once
// Clients that all read on one thread, each socket waiting in one event loop
// (epoll under Asio), as a browser's network thread serves its tabs: a
// frame arriving marks its socket ready instead of waking a thread of its
// own. This is the bench's default model: on loopback the kernel charges a
// receiver's delivery and wake-up to the sender, so the server is charged
// for the clients' wake-ups as it never is for a remote browser's, and one
// awake loop thread keeps that part small. The other model
// (--client-threads) gives every client a blocking thread.

#include <atomic>
#include <string>
#include <vector>

#include "listener.hpp"

namespace zx4::bench {

struct LoopClient {
  std::string busId;
  Listener* listener = nullptr;
};

// Opens every client's "/ws/audio/<bus>" on 127.0.0.1:`port`, then reads on
// the calling thread until `stop`, noting frames as Listener::note() does.
void listenOnOneLoop(const std::vector<LoopClient>& clients, unsigned short port, const std::atomic<bool>& stop);

}  // namespace zx4::bench
