#pragma once
// The front door: builds the routers once the boot has finished, installs
// the middleware, the route families, the static UI and the WebSocket
// routes, and serves them on the listeners until those end.

#include <boost/asio/awaitable.hpp>
#include <exception>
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
    std::function<std::optional<HttpsPair>()> resolveTls;
    // Routes of a test or benchmark binary, mounted after the system's own.
    std::function<void(HttpRouter&, WebSocketRouter&)> mountRoutes;
    // Called on the control strand once the listeners are bound, with their
    // ports (the plain one first).
    std::function<void(const std::vector<unsigned short>&)> onListening;

    // What the process lifecycle and the route families plug in (they are
    // built on this frame, so it cannot name them).
    // The boot steps, awaited before any middleware, route or listener.
    std::function<asio::awaitable<void>()> boot;
    // The route families, the WebSocket routes and the stream routes, each
    // in its place of the route table.
    std::function<void(HttpRouter&)> registerRouteFamilies;
    std::function<void(WebSocketRouter&)> registerWebSocketRoutes;
    std::function<void(HttpRouter&)> registerStreamRoutes;
    // Awaited once the listeners have ended, with their error when they
    // threw: asks for the ordered shutdown.
    std::function<asio::awaitable<void>(std::exception_ptr failure)> afterListeners;
  };

  HTTPServer(Runtime& runtime, Options options);
  ~HTTPServer();
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  // Boots, wires the routes and serves; returns when the listeners have
  // ended, throws when they failed. Await it on the control strand.
  asio::awaitable<void> run();
  // Stops the listeners gracefully; the run then returns. Any thread.
  void stop();

  const StaticFileServer& staticFiles() const { return *staticFiles_; }

 private:
  asio::awaitable<void> runBootSteps();
  void installMiddleware(HttpRouter& router);
  void registerRouteFamilies(HttpRouter& router);
  void registerStaticRoutes(HttpRouter& router);
  void registerWebSocketRoutes(WebSocketRouter& router);
  void registerStreamRoutes(HttpRouter& router);
  asio::awaitable<void> runListeners(std::shared_ptr<const ServerCore> core);
  asio::awaitable<void> runDualListeners(const HttpsPair& tls, std::shared_ptr<const ServerCore> core);
  asio::awaitable<void> serve(std::vector<std::shared_ptr<Listener>> listeners);

  Runtime& runtime_;
  Options options_;
  std::shared_ptr<const StaticFileServer> staticFiles_;
  // Made by the run, kept until it returns; touched on the control strand.
  std::shared_ptr<AuditLogger> auditLogger_;
  OriginPolicy originPolicy_;
  std::vector<std::shared_ptr<Listener>> listeners_;
  bool stopRequested_ = false;
};

}  // namespace zx4
