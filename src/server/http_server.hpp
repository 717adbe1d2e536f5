#pragma once
// The front door: builds the routers (its own middleware, the routes it is
// given, the static UI) and serves them on the listeners until those end.
// What it serves is decided by its caller: the server's run mounts the
// route families, a test or benchmark its own routes.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/transport/https_pair.hpp"
#include "server/transport/server_core.hpp"

namespace zx4 {

class AuditLogger;
class Listener;
class Runtime;
class StaticFileServer;

class HTTPServer {
 public:
  struct Options {
    std::string hostname = "0.0.0.0";
    unsigned short port = 8080;
    // The UI files; null finds the installed folder.
    std::shared_ptr<const StaticFileServer> staticFiles;
    // The audit folder; absent means ~/.zx4/audit.
    std::optional<std::filesystem::path> auditDirectory;
    ServerLimits limits;
    // The pair to serve over HTTPS; unset reads the environment.
    std::function<std::optional<HTTPSPair>()> resolveTls;
    // Awaited instead of resolveTls when set: a decision that may run a
    // child process on the blocking pool before the listeners open.
    std::function<asio::awaitable<std::optional<HTTPSPair>>()> decideTls;
    // The audit log the middleware writes; null makes one in auditDirectory.
    std::shared_ptr<AuditLogger> auditLogger;
    // The routes to serve, mounted inside the middleware and before the
    // static UI.
    using MountRoutes = std::function<void(HTTPRouter&, WebSocketRouter&)>;
    MountRoutes mountRoutes;
    // Called on the control strand once the listeners are bound, with their
    // ports (the plain one first).
    std::function<void(const std::vector<unsigned short>&)> onListening;
  };

  HTTPServer(Runtime& runtime, Options options);
  ~HTTPServer();
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  // Builds the routers and serves; returns when the listeners have ended,
  // throws when they failed. Await it on the control strand.
  asio::awaitable<void> run();
  // Stops the listeners gracefully; the run then returns. Any thread.
  void stop();

  const StaticFileServer& staticFiles() const { return *staticFiles_; }

 private:
  void installMiddleware(HTTPRouter& router);
  void registerStaticRoutes(HTTPRouter& router);
  asio::awaitable<void> runListeners(std::shared_ptr<const ServerCore> core);
  asio::awaitable<void> runDualListeners(const HTTPSPair& tls, std::shared_ptr<const ServerCore> core);
  asio::awaitable<void> serve(std::vector<std::shared_ptr<Listener>> listeners);

  Runtime& runtime_;
  Options options_;
  std::shared_ptr<const StaticFileServer> staticFiles_;
  std::shared_ptr<AuditLogger> auditLogger_;
  OriginPolicy originPolicy_;
  std::vector<std::shared_ptr<Listener>> listeners_;
  bool stopRequested_ = false;
};

}  // namespace zx4
