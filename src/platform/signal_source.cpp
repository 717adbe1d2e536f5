#include "platform/signal_source.hpp"

#include <boost/asio/signal_set.hpp>

namespace zx4::platform {

// Owned jointly by the source and its pending wait, so a delivery racing the
// source's destruction finds it still alive.
struct SignalSource::Waiter : std::enable_shared_from_this<Waiter> {
  Waiter(const boost::asio::any_io_executor& executor, int signalNumber, Handler onSignal)
      : signals(executor, signalNumber), handler(std::move(onSignal)) {}

  void wait() {
    signals.async_wait([self = shared_from_this()](const boost::system::error_code& error, int number) {
      if (error) return;  // cancelled: the source is gone
      self->handler(number);
      self->wait();
    });
  }

  boost::asio::signal_set signals;
  Handler handler;
};

SignalSource::SignalSource(const boost::asio::any_io_executor& executor, int signalNumber, Handler handler)
    : signalNumber_(signalNumber), waiter_(std::make_shared<Waiter>(executor, signalNumber, std::move(handler))) {
  waiter_->wait();
}

SignalSource::~SignalSource() {
  boost::system::error_code ignored;
  waiter_->signals.cancel(ignored);
}

}  // namespace zx4::platform
