#pragma once
// A process signal delivered to the control strand instead of its default
// action. While a source exists its signal never ends the process by itself:
// every delivery calls the handler, a second one included.

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>

namespace zx4::platform {

class SignalSource {
 public:
  using Handler = std::function<void(int signalNumber)>;

  // Armed at once; `handler` runs on `executor`, once per delivery.
  SignalSource(const boost::asio::any_io_executor& executor, int signalNumber, Handler handler);
  ~SignalSource();
  SignalSource(const SignalSource&) = delete;
  SignalSource& operator=(const SignalSource&) = delete;

  int signalNumber() const { return signalNumber_; }

 private:
  struct Waiter;

  int signalNumber_;
  std::shared_ptr<Waiter> waiter_;
};

}  // namespace zx4::platform
