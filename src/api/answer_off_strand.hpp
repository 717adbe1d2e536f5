#pragma once
// Answers whose body may be large (every bus, every track) are written out
// on the answer pool (Runtime::answers) from a copy the handler took on the
// strand: the strand spends the copy's time on them, never the writing's,
// so an operator's write waits behind reads for a few milliseconds whatever
// their size. Without a pool (a family mounted alone in a test) the body is
// written where the handler runs.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <utility>

#include "common/runtime/blocking_pool.hpp"
#include "server/http_message.hpp"

namespace zx4 {

// `write` holds its copy and returns the JSON body of a 200 answer.
template <typename Write>
boost::asio::awaitable<HTTPResponse> jsonWrittenOffTheStrand(BlockingPool* pool, Write write) {
  if (!pool) co_return HTTPResponse::json(HTTPStatuses::ok, write());
  std::string body = co_await pool->run(std::move(write));
  co_return HTTPResponse::json(HTTPStatuses::ok, std::move(body));
}

}  // namespace zx4
