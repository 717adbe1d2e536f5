#include "api/live/levels_channel.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/live/state_client.hpp"
#include "api/live/state_hub.hpp"
#include "api/serializers/log_serializer.hpp"
#include "common/logging/log.hpp"
#include "engine/audio_engine.hpp"
#include "engine/status/levels_json.hpp"
#include "engine/status/metering_processor.hpp"

namespace zx4 {
namespace {

// The hub's view of the connection: a frame the connection refuses means it
// is closing or was dropped for falling behind.
class ConnectionClient final : public StateClient {
 public:
  explicit ConnectionClient(std::shared_ptr<WebSocketConnection> connection) : connection_(std::move(connection)) {}

  bool sendText(std::shared_ptr<const std::string> message) override {
    return queue(*connection_, WebSocketMessage{WebSocketMessage::Kind::text, std::move(message)});
  }

  static bool queue(WebSocketConnection& connection, WebSocketMessage message) {
    try {
      connection.send(std::move(message));
      return true;
    } catch (const WebSocketSendError&) {
      return false;
    }
  }

 private:
  std::shared_ptr<WebSocketConnection> connection_;
};

}  // namespace

// The per-connection sender's stop switch; its timer is the tick's pause.
struct WebSocketLevelsBroadcaster::Sender {
  explicit Sender(const asio::any_io_executor& executor) : pause(executor) {}
  asio::steady_timer pause;
  bool cancelled = false;
  std::uint64_t lastLogId = 0;

  void cancel() {
    cancelled = true;
    pause.cancel();
  }
};

WebSocketLevelsBroadcaster::WebSocketLevelsBroadcaster(std::shared_ptr<AudioEngine> engine,
                                                       std::shared_ptr<StateHub> stateHub, LogBuffer& logBuffer,
                                                       std::chrono::nanoseconds refreshInterval)
    : engine_(std::move(engine)),
      stateHub_(std::move(stateHub)),
      logBuffer_(logBuffer),
      refreshInterval_(refreshInterval) {}

asio::awaitable<void> WebSocketLevelsBroadcaster::broadcast(std::shared_ptr<WebSocketConnection> connection) const {
  Log::server().info("WebSocket client connected to /ws/levels");
  // Every client already registered learns the input device's standing.
  co_await engine_->refreshActivity();

  const auto id = co_await stateHub_->registerClient(std::make_shared<ConnectionClient>(connection));
  if (!id) co_return;  // the full state could not be queued: the client is gone

  auto sender = std::make_shared<Sender>(co_await asio::this_coro::executor);
  sender->lastLogId = logBuffer_.lastId();  // only what is logged from now on
  // An awaitable, not a lambda: g++ 12 destroys a spawned lambda's owning
  // captures twice.
  spawnDetached(co_await asio::this_coro::executor, send(shared_from_this(), connection, sender), "levels sender");

  while (co_await connection->receive()) {
    // Whatever the client sends is read and dropped.
  }
  sender->cancel();
  stateHub_->unregisterClient(*id);
  Log::server().info("WebSocket client disconnected from /ws/levels");
}

asio::awaitable<void> WebSocketLevelsBroadcaster::send(std::shared_ptr<const WebSocketLevelsBroadcaster> self,
                                                       std::shared_ptr<WebSocketConnection> connection,
                                                       std::shared_ptr<Sender> sender) {
  const auto& engine = self->engine_;
  auto& logBuffer = self->logBuffer_;
  MeteringProcessor processor;
  for (std::uint64_t tick = 1; !sender->cancelled; ++tick) {
    auto snapshot = engine->getMeteringSnapshot();
    processor.update(snapshot);
    if (!ConnectionClient::queue(*connection, WebSocketMessage::text(JSONSerializer::serialize(snapshot)))) co_return;
    if (tick % 3 == 0) {
      const auto entries = logBuffer.getLogsSince(sender->lastLogId, kLogBatchLimit);
      if (!entries.empty()) {
        sender->lastLogId = entries.back().id;
        if (!ConnectionClient::queue(*connection, WebSocketMessage::text(JSONSerializer::serializeLogBatch(entries)))) {
          co_return;
        }
      }
    }
    sender->pause.expires_after(self->refreshInterval_);
    boost::system::error_code cancelled;
    co_await sender->pause.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
  }
}

void registerLevelsChannel(WebSocketRouter& router, const ApiServices& services) {
  auto levels =
      std::make_shared<WebSocketLevelsBroadcaster>(services.engine, services.stateHub, LogBuffer::shared());
  router.add("/ws/levels", alwaysUpgrade(),
             [levels](std::shared_ptr<WebSocketConnection> connection, const HttpRequest&) {
               return levels->broadcast(std::move(connection));
             });
}

}  // namespace zx4
