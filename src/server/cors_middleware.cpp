/*
 * Compares the Origin header with a fixed set of origins at two points. `before` ends each OPTIONS
 * request with a 204, whether or not the origin is known; `after` marks the answers of other
 * requests. Both ask `allows`, so a preflight and the call that follows it get the same verdict.
 */
#include "server/cors_middleware.hpp"

#include <utility>

#include "server/spaces_and_tabs.hpp"

namespace zx4 {

std::optional<CORSMiddleware> CORSMiddleware::fromCSVString(std::string_view text) {
  std::set<std::string> origins;
  std::size_t start = 0;
  // "a,,b" gives "a", an empty piece that is skipped, then "b". The last piece sets start to one
  // past the size, which ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    const auto field = trimSpacesAndTabs(text.substr(start, end - start));
    if (!field.empty()) origins.emplace(field);
    start = end + 1;
  }
  if (origins.empty()) return std::nullopt;
  return CORSMiddleware(std::move(origins));
}

// An exact comparison: scheme, port and letter case must all match the configured text.
bool CORSMiddleware::allows(std::string_view origin) const {
  return !origin.empty() && allowedOrigins_.find(std::string(origin)) != allowedOrigins_.end();
}

MiddlewareStep CORSMiddleware::before(const HTTPRequest& request) const {
  if (request.method != "OPTIONS") return MiddlewareStep::passOn();
  auto response = HTTPResponse::empty(httpStatus(204));
  const std::string origin(request.headers.first("Origin").value_or(""));
  // A foreign origin gets the bare 204; without the allow headers the browser does not send the
  // real call.
  if (!allows(origin)) return MiddlewareStep::answerWith(std::move(response));
  response.headers.set("Access-Control-Allow-Origin", origin);
  response.headers.set("Access-Control-Allow-Methods", "GET, POST, PATCH, PUT, DELETE, OPTIONS");
  response.headers.set("Access-Control-Allow-Headers",
                       std::string(request.headers.first("Access-Control-Request-Headers")
                                       .value_or("Content-Type, Authorization")));
  response.headers.set("Access-Control-Max-Age", "86400");
  // The answer depends on Origin, so a shared cache must not hand it to a page of another origin.
  response.headers.set("Vary", "Origin");
  return MiddlewareStep::answerWith(std::move(response));
}

void CORSMiddleware::after(const HTTPRequest& request, HTTPResponse& response) const {
  const auto origin = request.headers.first("Origin");
  if (!origin || !allows(*origin)) return;
  response.headers.set("Access-Control-Allow-Origin", std::string(*origin));
  response.headers.set("Vary", "Origin");
}

}  // namespace zx4
