// A JACK client that is closed while libjack's notification thread handles
// another client joining, inside the library's synchro mutex: run with
// slow_jack_notify preloaded (which slows that handler and sends SIGUSR1 as
// it begins). It opens its client, writes "armed" to the file it is given,
// and when the signal comes (another client joined), closes the client at
// once, then opens and closes another one: the library is still free.
//
// Usage: jack_notified_close <server name> <file to write "armed" to>
// Exit: 0 when both closes returned and the second open succeeded; 3 when
// the first close returned while the handler was still inside the lock;
// 4 when no client joined within 60 s; 5 when the second open failed; 2 on
// bad arguments or a missing preload.

#include <dlfcn.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/jack_client.hpp"

namespace {

std::atomic<bool> joined{false};

void onJoin(int) { joined.store(true); }

template <typename Function>
Function preloaded(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_DEFAULT, name));
}

bool waitForJoin() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!joined.load()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using zx4::platform::closeJackClient;
  using zx4::platform::openJackClient;
  const auto arm = preloaded<void (*)()>("zx4_slow_jack_notify_arm");
  const auto inside = preloaded<int (*)()>("zx4_slow_jack_notify_inside");
  if (argc != 3 || arm == nullptr || inside == nullptr) return 2;
  ::signal(SIGUSR1, &onJoin);
  jack_client_t* client = openJackClient("zx4-notified", argv[1]);
  if (client == nullptr) return 2;
  arm();
  std::ofstream(argv[2]) << "armed\n";
  if (!waitForJoin()) return 4;
  closeJackClient(client);
  if (inside() != 0) return 3;
  jack_client_t* again = openJackClient("zx4-notified-again", argv[1]);
  if (again == nullptr) return 5;
  closeJackClient(again);
  return 0;
}
