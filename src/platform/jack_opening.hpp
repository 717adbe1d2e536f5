#pragma once
// An open of a JACK client on a thread of its own. jack_client_open can wait
// for good (a JACK client of the user stopped or ended inside the library's
// metadata database holds its lock), so whoever asks waits only as long as
// it chooses: the JACK watch serves its pipe meanwhile, an output unit's
// start gives up after a bound. An opening nobody wants any more closes
// what it opens when it returns.

#include <jack/jack.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zx4::platform {

class JackOpening {
 public:
  // Starts the open; `onReturn` runs on the opening's thread as the open
  // returns, unless the opening was abandoned first (never after
  // abandon() returned). Null when no thread could be started.
  static std::shared_ptr<JackOpening> start(std::string clientName, std::string serverName,
                                            std::function<void()> onReturn = {});

  // Whether the open returned within `bound`.
  bool waitFor(std::chrono::milliseconds bound);
  // Once the open returned: its client (null when the server refused it),
  // handed over once.
  std::optional<jack_client_t*> take();
  // Nobody wants the client: it is closed, now or when the open returns.
  void abandon();

  JackOpening(std::string clientName, std::string serverName, std::function<void()> onReturn);

 private:
  void run();

  const std::string clientName_;
  const std::string serverName_;
  std::function<void()> onReturn_;
  std::mutex mutex_;
  std::condition_variable returned_;
  bool done_ = false;
  bool abandoned_ = false;
  bool taken_ = false;
  jack_client_t* client_ = nullptr;
};

}  // namespace zx4::platform
