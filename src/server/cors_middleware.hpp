#pragma once
// Cross-origin calls from the browser pages of configured origins
// (ZX4_CORS_ORIGINS): preflight requests are answered here, and answers to
// allowed origins are marked so that browsers hand them to the page.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "server/http_router.hpp"

namespace zx4 {

class CORSMiddleware final : public Middleware {
 public:
  explicit CORSMiddleware(std::set<std::string> allowedOrigins) : allowedOrigins_(std::move(allowedOrigins)) {}

  // The origins of a comma-separated list, each trimmed of spaces and tabs;
  // none when the list names no origin.
  static std::optional<CORSMiddleware> fromCSVString(std::string_view text);

  // In ascending order.
  const std::set<std::string>& allowedOrigins() const { return allowedOrigins_; }

  // Answers preflights; every other request passes.
  MiddlewareStep before(const HTTPRequest& request) const override;
  void after(const HTTPRequest& request, HTTPResponse& response) const override;

 private:
  bool allows(std::string_view origin) const;

  std::set<std::string> allowedOrigins_;
};

}  // namespace zx4
