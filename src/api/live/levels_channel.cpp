#include "api/live/levels_channel.hpp"

#include "api/live/state_client.hpp"
#include "api/live/state_hub.hpp"
#include "common/logging/log.hpp"
#include "engine/services/status_service.hpp"

namespace zx4 {
namespace {

// The hub's view of the connection: a frame the connection refuses means it
// is closing or was dropped for falling behind.
class ConnectionClient final : public StateClient {
 public:
  explicit ConnectionClient(std::shared_ptr<WebSocketConnection> connection) : connection_(std::move(connection)) {}

  bool sendText(std::shared_ptr<const std::string> message) override {
    try {
      connection_->send(WebSocketMessage{WebSocketMessage::Kind::text, std::move(message)});
      return true;
    } catch (const WebSocketSendError&) {
      return false;
    }
  }

 private:
  std::shared_ptr<WebSocketConnection> connection_;
};

// The ticker's clock runs as a detached task on the network threads, which
// may outlive the engine's executors at teardown: it must not keep the
// engine (and the executors its parts hold) alive, so it reads through a
// weak reference and sees silence once the engine is gone.
LevelsTicker::SnapshotSource meteringOf(const std::shared_ptr<StatusService>& status) {
  return [weak = std::weak_ptr<StatusService>(status)] {
    const auto alive = weak.lock();
    return alive ? alive->getMeteringSnapshot() : MeteringSnapshot{};
  };
}

}  // namespace

WebSocketLevelsBroadcaster::WebSocketLevelsBroadcaster(std::shared_ptr<StatusService> status,
                                                       std::shared_ptr<StateHub> stateHub, LogBuffer& logBuffer,
                                                       std::chrono::nanoseconds refreshInterval)
    : status_(status),
      stateHub_(std::move(stateHub)),
      ticker_(std::make_shared<LevelsTicker>(meteringOf(status), logBuffer, refreshInterval)) {}

asio::awaitable<void> WebSocketLevelsBroadcaster::broadcast(std::shared_ptr<WebSocketConnection> connection) const {
  Log::server().info("WebSocket client connected to /ws/levels");
  // Every client already registered learns the input device's standing.
  co_await status_->refreshActivity();

  const auto id = co_await stateHub_->registerClient(std::make_shared<ConnectionClient>(connection));
  if (!id) co_return;  // the full state could not be queued: the client is gone

  const auto executor = co_await asio::this_coro::executor;
  const std::uint64_t levelsId = ticker_->join(executor, connection);

  while (co_await connection->receive()) {
    // Whatever the client sends is read and dropped.
  }
  ticker_->leave(levelsId);
  stateHub_->unregisterClient(*id);
  Log::server().info("WebSocket client disconnected from /ws/levels");
}

void registerLevelsChannel(WebSocketRouter& router, const APIServices& services) {
  auto levels =
      std::make_shared<WebSocketLevelsBroadcaster>(services.status, services.stateHub, *services.logRing);
  router.add("/ws/levels", alwaysUpgrade(),
             [levels](std::shared_ptr<WebSocketConnection> connection, const HTTPRequest&) {
               return levels->broadcast(std::move(connection));
             });
}

}  // namespace zx4
