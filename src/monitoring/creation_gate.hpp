#pragma once
// Lets one coroutine at a time through; the others wait in arrival order.
// Waiting is a timer that never expires on its own and is cancelled to wake
// the first waiter, so nothing blocks the strand. A woken waiter tests the
// gate again: a caller that came in meanwhile may have taken it first.
//
// Runs on the control strand.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <deque>
#include <memory>

namespace zx4 {

class CreationGate {
 public:
  // Leaves the gate when it goes out of scope, whatever way the holder ends;
  // made right after enter() returns.
  class Leave {
   public:
    explicit Leave(CreationGate& gate) : gate_(gate) {}
    Leave(const Leave&) = delete;
    Leave& operator=(const Leave&) = delete;
    ~Leave() { gate_.leave(); }

   private:
    CreationGate& gate_;
  };

  boost::asio::awaitable<void> enter();
  bool busy() const { return inFlight_; }

 private:
  void leave();

  bool inFlight_ = false;
  std::deque<std::shared_ptr<boost::asio::steady_timer>> waiting_;
};

}  // namespace zx4
