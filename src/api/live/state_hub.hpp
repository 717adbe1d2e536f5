#pragma once
// The one place through which the system pushes live state to browsers. It
// holds the connected "/ws/levels" clients and sends every one of them the
// same message whenever some part of the system reports a change. The
// caller builds the message once (the writers live with the route family
// that owns the state); every client's queue then holds a pointer to that
// one buffer. A broadcast only queues the message on each client's
// connection and returns; a client whose queue refuses it is dropped.
//
// Everything here runs on the control strand.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/live/state_client.hpp"
#include "common/runtime/runtime.hpp"
#include "common/uuid.hpp"

namespace zx4 {

// One message for every client, immutable once built.
using StateMessage = std::shared_ptr<const std::string>;

class StateHub final {
 public:
  // Builds the full-state message at the moment a client registers.
  using FullStateSource = std::function<asio::awaitable<std::string>()>;

  StateHub(Runtime& runtime, FullStateSource fullState);

  // Registers the client and queues its full state before anything else;
  // broadcasts made while the full state is being built follow it. None
  // when the full state could not be queued (the client is gone again).
  asio::awaitable<std::optional<UUID>> registerClient(std::shared_ptr<StateClient> client);
  void unregisterClient(const UUID& id);
  std::size_t clientCount() const { return clients_.size(); }

  // Queues the message on every client (a client still waiting for its
  // full state gets it right after).
  void broadcast(StateMessage message);
  void broadcast(std::string message) { broadcast(std::make_shared<const std::string>(std::move(message))); }

  // Builds a message that may be large (a long bus or view list) on the
  // blocking pool, so it never holds up the strand, and broadcasts it; builds
  // nothing when no client listens.
  template <typename Build>
  asio::awaitable<void> broadcastBuiltOffStrand(Build build) {
    if (clients_.empty()) co_return;
    auto message = co_await runtime_.blocking().run(std::move(build));
    broadcast(std::move(message));
  }

 private:
  struct Client {
    std::shared_ptr<StateClient> sink;
    // Until its full state is queued, a client's messages wait here.
    bool ready = false;
    std::vector<std::shared_ptr<const std::string>> held;
  };

  Runtime& runtime_;
  FullStateSource fullState_;
  std::map<UUID, Client> clients_;
};

}  // namespace zx4
