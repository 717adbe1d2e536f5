#pragma once
// The "/ws/levels" channel: on connection the client is registered with the
// state hub, which queues its full state first; then, for as long as the
// connection lasts, a sender queues the engine's levels about thirty times a
// second and, every third time, the log records appended since the previous
// batch. The channel reads nothing from the client but its departure.
//
// Everything here runs on the control strand; sending only queues on the
// connection, so a slow browser never delays the strand.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>

#include "api/api_services.hpp"
#include "common/logging/log_buffer.hpp"
#include "server/websocket_connection.hpp"
#include "server/websocket_router.hpp"

namespace zx4 {

class AudioEngine;
class StateHub;

class WebSocketLevelsBroadcaster : public std::enable_shared_from_this<WebSocketLevelsBroadcaster> {
 public:
  static constexpr std::chrono::nanoseconds kRefreshInterval{33'000'000};
  static constexpr std::size_t kLogBatchLimit = 20;

  WebSocketLevelsBroadcaster(std::shared_ptr<AudioEngine> engine, std::shared_ptr<StateHub> stateHub,
                             LogBuffer& logBuffer, std::chrono::nanoseconds refreshInterval = kRefreshInterval);

  // Serves one upgraded connection until the client leaves (or is dropped).
  // Held by a shared_ptr: each connection's sender keeps it alive.
  asio::awaitable<void> broadcast(std::shared_ptr<WebSocketConnection> connection) const;

 private:
  struct Sender;

  // The sender holds the broadcaster: it may outlive the route that started it.
  static asio::awaitable<void> send(std::shared_ptr<const WebSocketLevelsBroadcaster> self,
                                    std::shared_ptr<WebSocketConnection> connection, std::shared_ptr<Sender> sender);

  std::shared_ptr<AudioEngine> engine_;
  std::shared_ptr<StateHub> stateHub_;
  LogBuffer& logBuffer_;
  std::chrono::nanoseconds refreshInterval_;
};

// "/ws/levels", accepting every upgrade.
void registerLevelsChannel(WebSocketRouter& router, const ApiServices& services);

}  // namespace zx4
