/*
 * Picks where one request is answered: an unmatched request or a strand-bound route goes through
 * the mailbox, the rest straight to the router.
 */
#include "server/transport/route_answer.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "server/http_router.hpp"
#include "server/transport/control_mailbox.hpp"
#include "server/transport/server_core.hpp"

namespace zx4 {

boost::asio::awaitable<HTTPResponse> answerOf(const ServerCore& core, HTTPRequest& request, const HTTPRoute* route) {
  // The null test must come first, because the flag is read through the pointer.
  if (route == nullptr || route->onControlStrand) {
    co_return co_await respondOnControl(*core.mailbox, request, route, boost::asio::use_awaitable);
  }
  if (auto atOnce = core.router->respondAtOnce(request, route)) co_return std::move(*atOnce);
  co_return co_await core.router->respond(request, route);
}

}  // namespace zx4
