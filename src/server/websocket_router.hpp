#pragma once
// The WebSocket router: upgrade routes only, with no middleware. A route
// first decides whether to accept the upgrade (and which extra headers the
// 101 answer carries); an accepted connection then runs its handler on the
// control strand until the handler returns, and the connection is closed.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "server/http_message.hpp"
#include "server/route_tree.hpp"
#include "server/websocket_connection.hpp"
#include "server/websocket_send_queue.hpp"

namespace zx4 {

struct UpgradeDecision {
  bool accepted = false;
  HTTPHeaders headers;  // extra headers of the 101 answer

  static UpgradeDecision accept(HTTPHeaders headers = {}) { return {true, std::move(headers)}; }
  static UpgradeDecision refuse() { return {false, {}}; }
};

using UpgradeCheck = std::function<asio::awaitable<UpgradeDecision>(const HTTPRequest&)>;
using WebSocketHandler =
    std::function<asio::awaitable<void>(std::shared_ptr<WebSocketConnection>, const HTTPRequest&)>;

struct WebSocketRoute {
  UpgradeCheck shouldUpgrade;
  WebSocketHandler handler;
  WebSocketSendPolicy sendPolicy;
};

// An upgrade check that accepts every request without extra headers.
UpgradeCheck alwaysUpgrade();

class WebSocketRouter {
 public:
  struct Match {
    const WebSocketRoute* route;
    PathParameters parameters;
  };

  void add(std::string_view path, UpgradeCheck shouldUpgrade, WebSocketHandler handler,
           WebSocketSendPolicy sendPolicy = {}) {
    routes_.insert("GET", path, WebSocketRoute{std::move(shouldUpgrade), std::move(handler), sendPolicy});
  }

  std::optional<Match> match(std::string_view path) const {
    auto found = routes_.match("GET", path);
    if (!found) return std::nullopt;
    return Match{found->target, std::move(found->parameters)};
  }

  std::size_t routeCount() const { return routes_.size(); }

 private:
  RouteTree<WebSocketRoute> routes_;
};

}  // namespace zx4
