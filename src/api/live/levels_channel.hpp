#pragma once
// The "/ws/levels" channel: on connection the client is registered with the
// state hub, which queues its full state first; then, for as long as the
// connection lasts, it is a client of the levels ticker, which queues the
// engine's levels about thirty times a second and, every third time, the log
// records appended since the previous batch (levels_ticker.hpp). The channel
// reads nothing from the client but its departure.
//
// Everything here runs on the control strand; sending only queues on the
// connection, so a slow browser never delays the strand.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>

#include "api/api_services.hpp"
#include "api/live/levels_ticker.hpp"
#include "common/logging/log_buffer.hpp"
#include "server/websocket_connection.hpp"
#include "server/websocket_router.hpp"

namespace zx4 {

class StateHub;
class StatusService;

class WebSocketLevelsBroadcaster : public std::enable_shared_from_this<WebSocketLevelsBroadcaster> {
 public:
  static constexpr std::chrono::nanoseconds kRefreshInterval = LevelsTicker::kInterval;

  WebSocketLevelsBroadcaster(std::shared_ptr<StatusService> status, std::shared_ptr<StateHub> stateHub,
                             LogBuffer& logBuffer, std::chrono::nanoseconds refreshInterval = kRefreshInterval);

  // Serves one upgraded connection until the client leaves (or is dropped).
  asio::awaitable<void> broadcast(std::shared_ptr<WebSocketConnection> connection) const;

 private:
  std::shared_ptr<StatusService> status_;
  std::shared_ptr<StateHub> stateHub_;
  // Held by a shared_ptr: its loop keeps it alive past the route.
  std::shared_ptr<LevelsTicker> ticker_;
};

// "/ws/levels", accepting every upgrade.
void registerLevelsChannel(WebSocketRouter& router, const APIServices& services);

}  // namespace zx4
