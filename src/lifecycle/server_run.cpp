/*
 * Wires the services into an engine lifecycle and an HTTP server and takes them from boot to
 * ordered shutdown in one coroutine. The stores are made before the engine that uses them; the
 * lifecycle takes the whole set, and the routes are then given the same shared objects. The routes
 * are mounted through a callback placed in the server's options, which adds the shutdown gate
 * ahead of the route families. The server runs only after the boot has succeeded, and the way it
 * ends picks the shutdown reason.
 */
#include "lifecycle/server_run.hpp"

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "api/api_services.hpp"
#include "api/live/state_hub.hpp"
#include "api/live/state_messages.hpp"
#include "api/route_families.hpp"
#include "buses/bus_store.hpp"
#include "common/time/time_provider.hpp"
#include "engine/audio_engine.hpp"
#include "engine/services/naming_service.hpp"
#include "engine/services/recording_service.hpp"
#include "engine/services/settings_service.hpp"
#include "lifecycle/engine_lifecycle.hpp"
#include "lifecycle/shutdown_gate.hpp"
#include "lifecycle/tls_startup_step.hpp"
#include "monitoring/session_registry.hpp"
#include "naming/location_store.hpp"
#include "ntp/ntp_client.hpp"
#include "ntp/ntp_service.hpp"
#include "server/audit_logger.hpp"
#include "settings/hw_label_store.hpp"
#include "settings/track_view_store.hpp"
#include "tls/tls_change_ledger.hpp"

namespace zx4 {
namespace {

EngineLifecycle::Services buildServices(Runtime& runtime, std::shared_ptr<platform::AudioHardware> hardware,
                                        std::shared_ptr<CorrectedClock> clock) {
  EngineLifecycle::Services services;
  services.hardware = std::move(hardware);
  services.locationStore = std::make_shared<LocationStore>(runtime.blocking());
  services.trackViewStore = std::make_shared<TrackViewStore>(runtime.blocking());
  services.hwLabelStore = std::make_shared<HWLabelStore>(runtime.blocking());
  services.busStore = std::make_shared<BusStore>(runtime.blocking());
  // The engine gets three of the four stores and shares them with the services; the track view
  // store is not passed to it.
  AudioEngine::Stores stores;
  stores.buses = services.busStore;
  stores.hwLabels = services.hwLabelStore;
  stores.locations = services.locationStore;
  services.audioEngine = AudioEngine::create(runtime, services.hardware, std::move(stores), clock);
  // Weak: the engine holds the hub through its callbacks.
  const std::weak_ptr<AudioEngine> engine = services.audioEngine;
  services.stateHub = std::make_shared<StateHub>(runtime, [engine]() -> asio::awaitable<std::string> {
    // The local pointer keeps the engine alive while its status is read and serialized; once the
    // engine is gone, the result is an empty string.
    const auto alive = engine.lock();
    co_return alive ? JSONSerializer::serializeFullState(alive->getEngineStatus()) : std::string();
  });
  services.sessionRegistry = std::make_shared<SessionRegistry>(SessionRegistry::kMaxSessions);
  // Exchanges run on the network threads; each server test gets a client of its own.
  asio::io_context& network = runtime.io();
  // The factory captures the io_context by reference, so the runtime must outlive the NTP service.
  services.ntp = std::make_shared<NTPService>(
      runtime.control(), std::make_shared<NTPClient>(network), *clock,
      [&network]() -> std::shared_ptr<NTPProbe> { return std::make_shared<NTPClient>(network); });
  services.tls = std::make_shared<TLSLedgers>();
  return services;
}

// Needs a created lifecycle, since the bus service, the label service and the stream registry come
// from it and not from buildServices(). One engine pointer fills several roles here: tracks,
// status and output unit, and it also backs the recording, settings and naming services.
APIServices apiServices(Runtime& runtime, const std::shared_ptr<EngineLifecycle>& lifecycle,
                        std::shared_ptr<AuditLogger> auditLogger, LogBuffer* logRing) {
  const auto& services = lifecycle->services();
  const auto& engine = services.audioEngine;
  return APIServices{.tracks = engine,
                     .recording = makeRecordingService(engine),
                     .settings = makeSettingsService(engine),
                     .naming = makeNamingService(engine),
                     .status = engine,
                     .outputUnit = engine,
                     .stateHub = services.stateHub,
                     .busStore = services.busStore,
                     .hwLabelStore = services.hwLabelStore,
                     .trackViewStore = services.trackViewStore,
                     .locationStore = services.locationStore,
                     .busService = lifecycle->busService(),
                     .hwLabelService = lifecycle->hwLabelService(),
                     .sessionRegistry = services.sessionRegistry,
                     .streamRegistry = lifecycle->streamRegistry(),
                     .ntp = services.ntp,
                     .tls = services.tls,
                     .auditLogger = std::move(auditLogger),
                     .blockingPool = &runtime.blocking(),
                     .answerPool = {&runtime.answers(), &runtime.answerTurns()},
                     .hardware = services.hardware,
                     .logRing = logRing,
                     .lifecycle = lifecycle,
                     .version = VersionInfo::current()};
}

// The shutdown gate sits inside the server's own middleware (Host check,
// CORS, audit, Origin check), so that refused attempts are on record too.
HTTPServer::Options::MountRoutes routesOf(APIServices api, std::weak_ptr<EngineLifecycle> lifecycle) {
  return [api = std::move(api), lifecycle = std::move(lifecycle)](HTTPRouter& router, WebSocketRouter& webSockets) {
    router.use(std::make_shared<ShutdownGateMiddleware>([lifecycle] {
      const auto alive = lifecycle.lock();
      // A lifecycle that is already gone counts as shutting down, so changes are refused rather
      // than let through.
      return !alive || alive->shutdownRequested();
    }));
    registerRouteFamilies(router, api);
    registerWebSocketFamilies(webSockets, api);
  };
}

// Rethrows the stored exception to learn its type: a std::exception gives its message, anything
// else a fixed text. The flush matters when standard output is buffered, as the process may end
// soon after.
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
  // Both checks come before any service is built, so a missing option leaves nothing to undo. As
  // this is a coroutine, the exception reaches the caller when the run is awaited, not at the
  // call.
  if (options.logRing == nullptr) throw std::invalid_argument("The server's run needs the log ring");
  if (!options.hardware) throw std::invalid_argument("The server's run needs the audio hardware");
  // The engine shares the clock; the NTP service beside it refers to it.
  const auto clock = options.clock ? options.clock : std::make_shared<CorrectedClock>();
  auto lifecycle = EngineLifecycle::create(runtime, buildServices(runtime, std::move(options.hardware), clock),
                                           std::move(options.terminate),
                                           options.ownsProcessSignals);
  // Handed over before the boot, so that the receiver can already ask for a shutdown while the
  // boot is still running.
  if (options.onLifecycleReady) options.onLifecycleReady(lifecycle);

  auto http = std::move(options.http);
  // Unless the caller fixed the pair, the TLS start-up decides it.
  if (!http.resolveTls && !http.decideTls) {
    http.decideTls = tlsStartupStep(runtime, lifecycle->services().audioEngine, lifecycle->services().tls);
  }
  // Must be set before the routes are built: the next line reads it back, so that the server and
  // the API services share one logger.
  http.auditLogger = std::make_shared<AuditLogger>(runtime.blocking(), http.auditDirectory);
  http.mountRoutes = routesOf(apiServices(runtime, lifecycle, http.auditLogger, options.logRing), lifecycle);
  HTTPServer server(runtime, std::move(http));
  // The callable refers to the server in this coroutine's frame, so it must not be called once the
  // run has ended.
  if (options.onStoppable) options.onStoppable([&server] { server.stop(); });

  // A boot step that throws ends the run before anything is served.
  co_await lifecycle->bootstrap();

  std::exception_ptr failure;
  try {
    co_await server.run();
  } catch (...) {
    // Only stored here, because co_await is not allowed inside a catch handler and the shutdown
    // has to be awaited.
    failure = std::current_exception();
  }
  if (!failure) {
    co_await lifecycle->shutdown(ShutdownReason::quit);
    co_return;
  }
  // The shutdown ends the process before the entry point could say why.
  printServerError(failure);
  co_await lifecycle->shutdown(ShutdownReason::failure);
  // When the terminate function returns instead of ending the process, the caller still receives
  // the server's own exception.
  std::rethrow_exception(failure);
}

}  // namespace zx4
