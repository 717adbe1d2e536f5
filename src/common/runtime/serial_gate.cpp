#include "common/runtime/serial_gate.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zx4 {

namespace asio = boost::asio;

struct SerialGate::Waiter {
  asio::steady_timer timer;
  bool admitted = false;
};

SerialGate::Pass& SerialGate::Pass::operator=(Pass&& other) noexcept {
  if (this == &other) return *this;
  if (gate_ != nullptr) gate_->leave();
  gate_ = std::exchange(other.gate_, nullptr);
  return *this;
}

SerialGate::Pass::~Pass() {
  if (gate_ != nullptr) gate_->leave();
}

asio::awaitable<SerialGate::Pass> SerialGate::enter() {
  if (held_ < passes_ && waiting_.empty()) {
    ++held_;
    co_return Pass(this);
  }
  Waiter waiter{asio::steady_timer(co_await asio::this_coro::executor,
                                   asio::steady_timer::time_point::max())};
  waiting_.push_back(&waiter);
  // Should this coroutine be destroyed while it waits, it must leave the
  // queue, or hand on the turn it was just given.
  struct Cleanup {
    SerialGate& gate;
    Waiter& waiter;
    bool handedOver = false;
    ~Cleanup() {
      if (handedOver) return;
      if (waiter.admitted) {
        gate.leave();
      } else {
        gate.waiting_.remove(&waiter);
      }
    }
  } cleanup{*this, waiter};
  while (!waiter.admitted) {
    boost::system::error_code ignored;
    co_await waiter.timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  cleanup.handedOver = true;
  co_return Pass(this);
}

// A pass given back goes straight to the next waiter, if any.
void SerialGate::leave() {
  if (waiting_.empty()) {
    --held_;
    return;
  }
  Waiter* next = waiting_.front();
  waiting_.pop_front();
  next->admitted = true;
  next->timer.cancel();
}

}  // namespace zx4
