#pragma once
// A browser page of a foreign origin may not change anything: a mutating
// request or a WebSocket upgrade whose Origin header is neither the request's
// own origin (its scheme and Host) nor an allowed origin is refused. Requests
// without Origin (tools, same-origin GETs) pass. The check runs whether or
// not CORS is configured.

#include <set>
#include <string>
#include <string_view>

#include "server/host_check.hpp"
#include "server/http_router.hpp"

namespace zx4 {

// Carries the Host rule too, so that a connection checking an upgrade finds
// both checks in one place.
class OriginPolicy {
 public:
  explicit OriginPolicy(std::set<std::string> allowedOrigins = {}, HostPolicy hosts = HostPolicy())
      : allowedOrigins_(std::move(allowedOrigins)), hosts_(std::move(hosts)) {}

  // True when the request has no Origin, or its own origin, or an allowed one.
  bool allows(const HTTPRequest& request) const;
  const HostPolicy& hosts() const { return hosts_; }

 private:
  std::set<std::string> allowedOrigins_;
  HostPolicy hosts_;
};

// "POST", "PUT", "PATCH" and "DELETE", exactly.
bool isMutatingMethod(std::string_view method);

// 403 with {"error": "Origin not allowed"}.
HTTPResponse originRefusal();

class OriginCheckMiddleware final : public Middleware {
 public:
  explicit OriginCheckMiddleware(OriginPolicy policy) : policy_(std::move(policy)) {}

  MiddlewareStep before(const HTTPRequest& request) const override;

 private:
  OriginPolicy policy_;
};

}  // namespace zx4
