#pragma once
// Lets one coroutine at a time through a section that awaits, in arrival
// order. The stores hold it across their file writes so that a change is
// either saved and kept or refused and forgotten before the next change
// looks at what they hold. Used from one strand only, so it needs no lock.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <list>

namespace zx4 {

class SerialGate {
 public:
  class Pass {
   public:
    Pass() = default;
    explicit Pass(SerialGate* gate) : gate_(gate) {}
    Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Pass& operator=(Pass&& other) noexcept;
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass();

   private:
    SerialGate* gate_ = nullptr;
  };

  SerialGate() = default;
  SerialGate(const SerialGate&) = delete;
  SerialGate& operator=(const SerialGate&) = delete;

  // Resumes once every earlier holder has dropped its pass.
  boost::asio::awaitable<Pass> enter();

 private:
  struct Waiter;
  void leave();

  bool busy_ = false;
  std::list<Waiter*> waiting_;
};

}  // namespace zx4
