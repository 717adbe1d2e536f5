/*
 * Fills a parsed request with its matched route, the path's parameters and, for an HTTP route, the
 * body limit.
 */
#include "server/transport/route_attachment.hpp"

#include "server/transport/request_parser.hpp"
#include "server/transport/server_core.hpp"
#include "server/transport/websocket_handshake.hpp"

namespace zx4 {

void attachRoute(const ServerCore& core, ParsedRequest& parsed) {
  auto& request = parsed.request;
  // An upgrade whose path has no WebSocket route falls through to the HTTP lookup, so an ordinary
  // route there can still take it.
  if (request.method == "GET" && asksForWebSocket(request.headers)) {
    if (auto match = core.webSocketRouter->match(request.path)) {
      parsed.webSocketRoute = match->route;
      request.parameters = std::move(match->parameters);
      return;
    }
  }
  attachHttpRoute(core, parsed);
}

void attachHttpRoute(const ServerCore& core, ParsedRequest& parsed) {
  auto& request = parsed.request;
  auto match = core.router->match(request.method, request.path);
  if (!match) return;
  parsed.httpRoute = match->route;
  // On a match this replaces the parameters an earlier WebSocket match left.
  request.parameters = std::move(match->parameters);
  request.setBodyLimit(match->route->bodyLimit);
}

}  // namespace zx4
