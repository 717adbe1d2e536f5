#pragma once
// DNS rebinding: a page on another site points a name it controls at this
// machine, and the browser then sends that name as Host, so Origin and Host
// agree and the Origin check sees nothing foreign. Only names that mean this
// machine are served: IP address literals, "localhost", this machine's own
// host name (with and without its domain) and the names the operator lists in
// ZX4_ALLOWED_HOSTS. Every request and WebSocket upgrade is checked, reads
// and static files too, since a rebound page could otherwise read them.
//
// A request without exactly one Host is refused: every browser sends one,
// HTTP/1.1 requires one, and a request that names no host cannot be told
// apart from one that hides it.

#include <istream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "server/http_router.hpp"

namespace zx4 {

struct HostName {
  std::string name;  // lower case, without port, brackets or a final dot
  bool ipLiteral = false;
};

// The host part of a Host header value ("name", "name:port", "1.2.3.4:80",
// "[::1]:8080"); none when the value is not of that form.
std::optional<HostName> parseHostHeader(std::string_view value);

// The names of ZX4_ALLOWED_HOSTS: comma-separated, spaces and tabs around
// each ignored, ports and case dropped. Pieces that are not host names are
// left out.
std::vector<std::string> parseAllowedHosts(std::string_view text);

// This machine's names: its host name, the same without its domain, and the
// names that the hosts file gives on lines naming it (where Debian keeps the
// name with its domain).
std::vector<std::string> machineHostNames(std::string_view hostName, std::istream& hostsFile);

class HostPolicy {
 public:
  // IP address literals and "localhost", plus `names` (any case).
  explicit HostPolicy(const std::vector<std::string>& names = {});

  // This machine's names and those of ZX4_ALLOWED_HOSTS; logs them once.
  static HostPolicy fromEnvironment();

  bool allows(std::string_view hostHeader) const;
  // True when the request has exactly one Host and it is allowed.
  bool allows(const HTTPRequest& request) const;

  const std::set<std::string>& names() const { return names_; }

 private:
  std::set<std::string> names_;
};

// 403 with {"error": "Host not allowed"}.
HTTPResponse hostRefusal();

class HostCheckMiddleware final : public Middleware {
 public:
  explicit HostCheckMiddleware(HostPolicy policy) : policy_(std::move(policy)) {}

  MiddlewareStep before(const HTTPRequest& request) const override;

 private:
  HostPolicy policy_;
};

}  // namespace zx4
