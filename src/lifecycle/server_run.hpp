#pragma once
// The server's run, in this order: builds the services (stores, engine,
// state hub, session registry, lifecycle) and hands the lifecycle over;
// awaits the boot; builds the routers from the route families and serves
// until the listeners end; then asks for the ordered shutdown (reason quit,
// or failure when the listeners failed). A boot step that throws ends the
// run before anything is served.

#include <functional>
#include <memory>

#include "common/runtime/runtime.hpp"
#include "lifecycle/ordered_shutdown.hpp"
#include "server/http_server.hpp"

namespace zx4 {

class CorrectedClock;
class EngineLifecycle;
class LogBuffer;

namespace platform {
class AudioHardware;
}

struct ServerRunOptions {
  // The process's audio hardware: the engine runs its devices on it, the
  // lifecycle follows its device list and the device routes read it.
  // Required.
  std::shared_ptr<platform::AudioHardware> hardware;
  // The process's corrected clock, which the NTP service sets and file names
  // read (the log sinks stamp records with it too); the run keeps one of its
  // own when none is given.
  std::shared_ptr<CorrectedClock> clock;
  // The ring of the process's log sinks, which the log routes and
  // "/ws/levels" read; it must outlive the run. Required.
  LogBuffer* logRing = nullptr;
  // Host, port and the server's own settings; the run mounts the routes.
  HTTPServer::Options http;
  OrderedShutdown::Terminate terminate;
  bool ownsProcessSignals = true;
  // Receives the lifecycle before the first boot step, on the control strand.
  std::function<void(std::shared_ptr<EngineLifecycle>)> onLifecycleReady;
  // Receives what stops the listeners gracefully while the run lasts (the
  // run then asks for the shutdown and returns); for tools and tests.
  std::function<void(std::function<void()> stopListeners)> onStoppable;
};

asio::awaitable<void> runServer(Runtime& runtime, ServerRunOptions options);

}  // namespace zx4
