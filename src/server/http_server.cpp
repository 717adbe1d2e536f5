#include "server/http_server.hpp"

#include <boost/asio/post.hpp>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <exception>

#include "common/logging/log.hpp"
#include "common/runtime/runtime.hpp"
#include "server/audit_logger.hpp"
#include "server/audit_middleware.hpp"
#include "server/cors_middleware.hpp"
#include "server/origin_check.hpp"
#include "server/static_file_server.hpp"
#include "server/transport/listener.hpp"

namespace zx4 {
namespace {

std::string originList(const std::set<std::string>& origins) {
  std::string text = "[";
  for (const auto& origin : origins) {
    if (text.size() > 1) text += ", ";
    text += "\"" + origin + "\"";
  }
  return text + "]";
}

// Log records are made outside the coroutines: g++ 12 cannot keep an
// initializer list of metadata in a coroutine frame.
void logStart(const std::string& hostname, unsigned short port) {
  Log::server().info("Starting HTTP server", {{"hostname", hostname}, {"port", std::to_string(port)}});
}

void logListenersFailed(const std::exception& error) {
  Log::server().error("HTTP listeners failed — shutting down", {{"error", error.what()}});
}

void logPlainServing(const Listener& listener) {
  // A notice: where the server answers, shown while the start-up's info
  // records are kept off the console.
  Log::server().notice("Serving plain HTTP (no TLS configured)", {{"address", listener.address()}});
}

void logDualServing(const Listener& plain, const Listener& secure, const HTTPSPair& tls) {
  Log::server().info("TLS enabled: HTTP restricted to loopback, HTTPS on all interfaces",
                     {{"http", plain.address()}, {"https", secure.address()}, {"certificate", tls.certificatePath}});
}

void logLimits(const ConnectionBudget& budget) {
  Log::server().info("Client limits", {{"connections", budget.connectionCap()},
                                       {"connectionsPerAddress", budget.perAddressCap()},
                                       {"webSocketSessions", budget.sessionCap()},
                                       {"firstReservedDescriptor", budget.firstReservedDescriptor()}});
}

// ZX4_MAX_CONNECTIONS_PER_ADDRESS, a whole number from 1 on, replaces the
// share of one client address (a reverse proxy in front brings every
// client from its own address); anything else keeps it and says so.
ServerLimits withEnvironment(ServerLimits limits) {
  const char* configured = std::getenv("ZX4_MAX_CONNECTIONS_PER_ADDRESS");
  if (configured == nullptr) return limits;
  const std::string_view text(configured);
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value == 0) {
    Log::server().warning("ZX4_MAX_CONNECTIONS_PER_ADDRESS is not a whole number from 1 on: ignored",
                          {{"value", std::string(text)}, {"connectionsPerAddress", limits.maxConnectionsPerAddress}});
    return limits;
  }
  limits.maxConnectionsPerAddress = value;
  return limits;
}

// Runs on the connection's thread when the cache cannot answer: reading a
// file may block, so that happens on the blocking pool.
asio::awaitable<HTTPResponse> readStaticFile(Runtime& runtime, std::shared_ptr<const StaticFileServer> files,
                                             std::string path) {
  auto read = [files = std::move(files), path = std::move(path)] { return files->serve(path); };
  co_return co_await runtime.blocking().run(std::move(read));
}

}  // namespace

HTTPServer::HTTPServer(Runtime& runtime, Options options)
    : runtime_(runtime),
      options_(std::move(options)),
      staticFiles_(options_.staticFiles ? options_.staticFiles : std::make_shared<const StaticFileServer>()),
      auditLogger_(options_.auditLogger ? options_.auditLogger
                                        : std::make_shared<AuditLogger>(runtime.blocking(), options_.auditDirectory)) {}

HTTPServer::~HTTPServer() = default;

asio::awaitable<void> HTTPServer::run() {
  logStart(options_.hostname, options_.port);
  auto router = std::make_shared<HTTPRouter>();
  auto webSocketRouter = std::make_shared<WebSocketRouter>();
  installMiddleware(*router);
  if (options_.mountRoutes) options_.mountRoutes(*router, *webSocketRouter);
  registerStaticRoutes(*router);

  // The budget reads the descriptor limit the process entry has raised.
  const ServerLimits limits = withEnvironment(options_.limits);
  auto budget = std::make_shared<ConnectionBudget>(limits, ConnectionBudget::currentDescriptorLimit());
  logLimits(*budget);
  auto memoryReturn = std::make_shared<MemoryReturn>(runtime_.io().get_executor());
  auto mailbox = std::make_shared<ControlMailbox>(runtime_.control(), runtime_.io().get_executor(), router);
  auto sessions = std::make_shared<SessionRoster>(budget);
  auto connections = std::make_shared<ConnectionRoster>(
      budget, sessions,
      ConnectionRoster::Bounds{limits.maxUnsentAnswerBytes, limits.answerStallTime, limits.minRequestBytesPerSecond});
  auto refusals = std::make_shared<RefusalRoster>(budget, limits.minRequestBytesPerSecond);
  auto core = std::make_shared<const ServerCore>(ServerCore{runtime_.control(), std::move(router),
                                                            std::move(webSocketRouter), originPolicy_,
                                                            limits, std::move(budget),
                                                            std::move(memoryReturn), std::move(mailbox),
                                                            std::move(sessions), std::move(connections),
                                                            std::move(refusals)});
  try {
    co_await runListeners(std::move(core));
  } catch (const std::exception& error) {
    logListenersFailed(error);
    throw;
  }
}

void HTTPServer::stop() {
  asio::post(runtime_.control(), [this] {
    stopRequested_ = true;
    for (const auto& listener : listeners_) listener->stop();
  });
}

void HTTPServer::installMiddleware(HTTPRouter& router) {
  // Outermost: nothing, a CORS preflight included, answers a foreign host name.
  auto hosts = HostPolicy::fromEnvironment();
  router.use(std::make_shared<HostCheckMiddleware>(hosts));
  std::set<std::string> allowedOrigins;
  const char* configured = std::getenv("ZX4_CORS_ORIGINS");
  auto cors = configured != nullptr ? CORSMiddleware::fromCSVString(configured) : std::nullopt;
  if (cors) {
    allowedOrigins = cors->allowedOrigins();
    Log::server().info("CORS middleware enabled", {{"allowedOrigins", originList(allowedOrigins)}});
    router.use(std::make_shared<CORSMiddleware>(std::move(*cors)));
  } else {
    Log::server().debug("CORS middleware disabled (ZX4_CORS_ORIGINS not set)");
  }
  router.use(std::make_shared<AuditLogMiddleware>(auditLogger_));
  // Inside the audit, so that refused attempts are on record too.
  originPolicy_ = OriginPolicy(allowedOrigins, std::move(hosts));
  router.use(std::make_shared<OriginCheckMiddleware>(originPolicy_));
}

void HTTPServer::registerStaticRoutes(HTTPRouter& router) {
  if (!staticFiles_->rootPath()) return;
  // The routes hold what they use: a connection may outlive the server.
  // The files need no engine state: they are answered off the control strand.
  const RouteOptions offStrand{.onControlStrand = false};
  // An unchanged small file comes from the cache at once.
  const QuickHTTPHandler cachedIndex = [files = staticFiles_](HTTPRequest&) { return files->serveCached("/"); };
  const QuickHTTPHandler cached = [files = staticFiles_](HTTPRequest& request) {
    return files->serveCached(request.path);
  };
  router.add(
      "GET", "/", cachedIndex,
      [runtime = &runtime_, files = staticFiles_](HTTPRequest&) { return readStaticFile(*runtime, files, "/"); },
      offStrand);
  router.add(
      "GET", "/**", cached,
      [runtime = &runtime_, files = staticFiles_](HTTPRequest& request) {
        return readStaticFile(*runtime, files, request.path);
      },
      offStrand);
}

asio::awaitable<void> HTTPServer::runListeners(std::shared_ptr<const ServerCore> core) {
  std::optional<HTTPSPair> tls;
  if (options_.decideTls) {
    // A named function, not a temporary: g++ 12 destroys temporaries of a
    // co_await expression twice.
    const auto decide = options_.decideTls;
    tls = co_await decide();
  } else {
    tls = options_.resolveTls ? options_.resolveTls() : httpsPairFromEnvironment();
  }
  if (tls) {
    co_await runDualListeners(*tls, std::move(core));
    co_return;
  }
  std::vector<std::shared_ptr<Listener>> listeners;
  listeners.push_back(std::make_shared<Listener>(runtime_.io(), options_.hostname, options_.port, std::move(core)));
  listeners.front()->open();
  logPlainServing(*listeners.front());
  co_await serve(std::move(listeners));
}

asio::awaitable<void> HTTPServer::runDualListeners(const HTTPSPair& tls, std::shared_ptr<const ServerCore> core) {
  auto context = makeTlsContext(tls);
  const std::string loopback = "127.0.0.1";
  std::vector<std::shared_ptr<Listener>> listeners;
  listeners.push_back(std::make_shared<Listener>(runtime_.io(), loopback, options_.port, core));
  listeners.push_back(std::make_shared<Listener>(runtime_.io(), options_.hostname,
                                                 static_cast<unsigned short>(tls.port), core, std::move(context)));
  for (const auto& listener : listeners) listener->open();
  logDualServing(*listeners[0], *listeners[1], tls);
  co_await serve(std::move(listeners));
}

asio::awaitable<void> HTTPServer::serve(std::vector<std::shared_ptr<Listener>> listeners) {
  listeners_ = listeners;
  if (stopRequested_) {
    for (const auto& listener : listeners) listener->stop();
  }
  std::vector<unsigned short> ports;
  for (const auto& listener : listeners) ports.push_back(listener->port());
  // A named function, not a temporary: g++ 12 destroys temporaries of a
  // co_await expression twice.
  std::function<void()> announce = [this, ports] {
    if (options_.onListening) options_.onListening(ports);
  };
  std::exception_ptr failure;
  try {
    co_await runListenerGroup(std::move(listeners), std::move(announce));
  } catch (...) {
    failure = std::current_exception();
  }
  // The listeners end with the run: a server kept after its runtime holds
  // none of the io context's strands and sockets.
  listeners_.clear();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace zx4
