#pragma once
// Times every mutating request (POST, PUT, PATCH, DELETE) and hands one entry
// per request to the audit logger before the answer leaves, so the line is
// in the file by the time the client has the answer. A handler's error is
// recorded as 500 and passed on unchanged. A request that no route ran (one
// refused by an inner middleware, or that matched no route) is handed over
// as a refusal, so that a flood of them cannot crowd out the writes.

#include <memory>

#include "server/audit_logger.hpp"
#include "server/http_router.hpp"

namespace zx4 {

class AuditLogMiddleware final : public Middleware {
 public:
  explicit AuditLogMiddleware(std::shared_ptr<AuditLogger> logger) : logger_(std::move(logger)) {}

  // Only mutating requests are timed and logged.
  MiddlewareStep before(const HTTPRequest& request) const override;
  asio::awaitable<HTTPResponse> handle(HTTPRequest& request, MiddlewareNext next) override;

 private:
  std::shared_ptr<AuditLogger> logger_;
};

}  // namespace zx4
