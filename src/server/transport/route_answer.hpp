#pragma once
// Where a route's answer is made: a route that needs no control strand
// answers on the connection's own executor (at once when it can, without a
// coroutine frame); any other, or a request no route matched, on the
// control strand through the mailbox, so that the connection never holds
// the strand while it waits.

#include <boost/asio/awaitable.hpp>

#include "server/http_message.hpp"

namespace zx4 {

struct HTTPRoute;
struct ServerCore;

// `request` must stay alive until the answer has come: the caller waits.
boost::asio::awaitable<HTTPResponse> answerOf(const ServerCore& core, HTTPRequest& request, const HTTPRoute* route);

}  // namespace zx4
