/*
 * A flag marks the gate as taken, and leave() clears it before waking the longest-queued timer.
 */
#include "monitoring/creation_gate.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zx4 {

boost::asio::awaitable<void> CreationGate::enter() {
  while (inFlight_) {
    auto wake = std::make_shared<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor,
                                                            boost::asio::steady_timer::time_point::max());
    // A waiter that wakes to a taken gate queues again at the back.
    waiting_.push_back(wake);
    boost::system::error_code woken;
    // Cancelling ends the wait with an error code, which would otherwise be thrown.
    co_await wake->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, woken));
  }
  inFlight_ = true;
}

void CreationGate::leave() {
  inFlight_ = false;
  if (waiting_.empty()) return;
  const auto first = waiting_.front();
  waiting_.pop_front();
  first->cancel();
}

}  // namespace zx4
