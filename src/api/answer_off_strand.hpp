#pragma once
// Answers whose body may be large (every bus, every track) are written out
// on the answer pool (Runtime::answers) from a copy the handler took on the
// strand: the strand spends the copy's time on them, never the writing's,
// so an operator's write waits behind reads for a few milliseconds whatever
// their size. A read takes its copy only once it has one of the pool's turns,
// and only if its connection still has room for its answer (answer_room.hpp):
// however many readers wait, no more copies than turns are alive at once,
// and none is taken for a connection that is gone. A read whose answer is
// likely small (its route's last one was, as the answer room tells) is
// written where the handler runs at once: it waits for no large one's turn
// nor for the pool. Without a pool (a family mounted alone in a test) the
// body is written where the handler runs.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <utility>

#include "api/answer_pool.hpp"
#include "common/runtime/blocking_pool.hpp"
#include "common/runtime/serial_gate.hpp"
#include "server/answer_room.hpp"
#include "server/http_message.hpp"

namespace zx4 {

// `takeCopy` runs on the strand and returns what writes the JSON body of a
// 200 answer from the copy it holds.
template <typename TakeCopy>
boost::asio::awaitable<HTTPResponse> jsonWrittenOffTheStrand(AnswerPool answers, HTTPRequest& request,
                                                             TakeCopy takeCopy) {
  const bool likelySmall = request.answerRoom != nullptr && request.answerRoom->answerLikelySmall();
  if (answers.pool == nullptr || answers.turns == nullptr || likelySmall) {
    co_return HTTPResponse::json(HTTPStatuses::ok, takeCopy()());
  }
  const SerialGate::Pass turn = co_await answers.turns->enter();
  // The wait may have outlasted the connection, or the room for answers.
  if (request.answerRoom != nullptr) {
    if (auto refused = request.answerRoom->refusal(request)) co_return std::move(*refused);
  }
  std::string body = co_await answers.pool->run(takeCopy());
  co_return HTTPResponse::json(HTTPStatuses::ok, std::move(body));
}

}  // namespace zx4
