#include "lifecycle/server_run.hpp"

#include <cstdio>
#include <exception>

#include "api/levels/levels_routes.hpp"
#include "api/lifecycle/boot_arm_routes.hpp"
#include "api/live/levels_channel.hpp"
#include "api/live/state_hub.hpp"
#include "api/live/state_messages.hpp"
#include "common/logging/log_buffer.hpp"
#include "engine/audio_engine.hpp"
#include "lifecycle/engine_lifecycle.hpp"
#include "lifecycle/shutdown_gate.hpp"
#include "monitoring/session_registry.hpp"
#include "naming/location_store.hpp"
#include "ntp/ntp_service.hpp"
#include "settings/bus_store.hpp"
#include "settings/hw_label_store.hpp"
#include "settings/track_view_store.hpp"
#include "server/websocket_router.hpp"

namespace zx4 {
namespace {

// What the server holds for the life of the process.
struct ServerParts {
  std::shared_ptr<AudioEngine> engine;
  std::shared_ptr<StateHub> hub;
  std::shared_ptr<EngineLifecycle> lifecycle;
};

EngineLifecycle::Services buildServices(Runtime& runtime) {
  EngineLifecycle::Services services;
  services.locationStore = std::make_shared<LocationStore>(runtime.blocking());
  services.trackViewStore = std::make_shared<TrackViewStore>();
  services.hwLabelStore = std::make_shared<HWLabelStore>();
  services.busStore = std::make_shared<BusStore>();
  AudioEngine::Stores stores;
  stores.buses = services.busStore;
  stores.hwLabels = services.hwLabelStore;
  stores.locations = services.locationStore;
  services.audioEngine = AudioEngine::create(runtime, std::move(stores));
  // Weak: the engine holds the hub through its callbacks.
  const std::weak_ptr<AudioEngine> engine = services.audioEngine;
  services.stateHub = std::make_shared<StateHub>(runtime, [engine]() -> asio::awaitable<std::string> {
    const auto alive = engine.lock();
    co_return alive ? JSONSerializer::serializeFullState(alive->getEngineStatus()) : std::string();
  });
  services.sessionRegistry = std::make_shared<SessionRegistry>(SessionRegistry::kMaxSessions);
  services.ntp = std::make_shared<NTPService>(runtime.control(), std::make_shared<OfflineNTPProbe>(),
                                              CorrectedClock::shared());
  return services;
}

// The route families, in the order of the route table, with the shutdown
// gate inside the audit so that refused attempts are on record too.
void registerRouteFamilies(HttpRouter& router, const ServerParts& parts) {
  const std::weak_ptr<EngineLifecycle> lifecycle = parts.lifecycle;
  router.use(std::make_shared<ShutdownGateMiddleware>([lifecycle] {
    const auto alive = lifecycle.lock();
    return !alive || alive->shutdownRequested();
  }));
  LevelsRoutes::registerRoutes(router, parts.engine);
  MonitoringRoutes::registerRoutes(router, parts.engine);
  BootArmRoutes::registerRoutes(router, parts.engine, parts.hub);
}

void registerWebSocketRoutes(WebSocketRouter& router, const ServerParts& parts) {
  auto levels = std::make_shared<WebSocketLevelsBroadcaster>(parts.engine, parts.hub, LogBuffer::shared());
  router.add("/ws/levels", alwaysUpgrade(),
             [levels](std::shared_ptr<WebSocketConnection> connection, const HttpRequest&) {
               return levels->broadcast(std::move(connection));
             });
}

void printServerError(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    std::printf("Server error: %s\n", error.what());
  } catch (...) {
    std::printf("Server error: unknown failure\n");
  }
  std::fflush(stdout);
}

}  // namespace

asio::awaitable<void> runServer(Runtime& runtime, ServerRunOptions options) {
  auto services = buildServices(runtime);
  ServerParts parts{services.audioEngine, services.stateHub, nullptr};
  parts.lifecycle = EngineLifecycle::create(runtime, std::move(services), std::move(options.terminate),
                                            options.ownsProcessSignals);
  if (options.onLifecycleReady) options.onLifecycleReady(parts.lifecycle);

  auto http = std::move(options.http);
  http.boot = [lifecycle = parts.lifecycle]() { return lifecycle->bootstrap(); };
  http.registerRouteFamilies = [parts](HttpRouter& router) { registerRouteFamilies(router, parts); };
  http.registerWebSocketRoutes = [parts](WebSocketRouter& router) { registerWebSocketRoutes(router, parts); };
  http.afterListeners = [lifecycle = parts.lifecycle](std::exception_ptr failure) -> asio::awaitable<void> {
    if (!failure) {
      co_await lifecycle->shutdown(ShutdownReason::quit);
      co_return;
    }
    // The shutdown ends the process before the entry point could say why.
    printServerError(failure);
    co_await lifecycle->shutdown(ShutdownReason::failure);
  };
  HTTPServer server(runtime, std::move(http));
  if (options.onStoppable) options.onStoppable([&server] { server.stop(); });
  co_await server.run();
}

}  // namespace zx4
