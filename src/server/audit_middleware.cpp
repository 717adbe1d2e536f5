/*
 * Wraps the rest of the chain for mutating methods: `before` sends them to `handle`, which runs
 * `next`, keeps its answer or its exception, and waits for the log call. Only then does it return
 * the one or rethrow the other.
 */
#include "server/audit_middleware.hpp"

#include <chrono>
#include <exception>

#include "server/origin_check.hpp"

namespace zx4 {

MiddlewareStep AuditLogMiddleware::before(const HTTPRequest& request) const {
  return isMutatingMethod(request.method) ? MiddlewareStep::awaitHandle() : MiddlewareStep::passOn();
}

asio::awaitable<HTTPResponse> AuditLogMiddleware::handle(HTTPRequest& request, MiddlewareNext next) {
  const auto start = std::chrono::steady_clock::now();
  std::optional<HTTPResponse> response;
  std::exception_ptr failure;
  try {
    response = co_await next();
  } catch (...) {
    // Kept for later because co_await is not allowed inside a catch block, and the log call must
    // be awaited.
    failure = std::current_exception();
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;

  AuditLogger::Entry entry;
  entry.ts = AuditLogger::isoTimestamp(std::chrono::system_clock::now());
  entry.method = request.method;
  entry.path = request.path;
  if (request.query && !request.query->empty()) entry.path += "?" + *request.query;
  entry.status = response ? response->status.code : 500;
  entry.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  entry.ip = request.peerAddress;
  if (const auto agent = request.headers.first("User-Agent")) entry.userAgent = std::string(*agent);
  // Read after `next`, since the router sets routeRan on this same request while the chain runs.
  const auto kind = request.routeRan ? AuditLogger::Kind::write : AuditLogger::Kind::refusal;
  co_await logger_->log(std::move(entry), kind);

  if (failure) std::rethrow_exception(failure);
  co_return std::move(*response);
}

}  // namespace zx4
