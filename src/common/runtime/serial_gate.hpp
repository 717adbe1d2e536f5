#pragma once
// Lets one coroutine at a time (or a few: `passes`) through a section that
// awaits, in arrival order. The stores hold it across their file writes so
// that a change is either saved and kept or refused and forgotten before the
// next change looks at what they hold; the large reads, so that only so many
// copies of what they answer are alive at once. Used from one strand only,
// so it needs no lock.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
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

  explicit SerialGate(std::size_t passes = 1) : passes_(passes) {}
  SerialGate(const SerialGate&) = delete;
  SerialGate& operator=(const SerialGate&) = delete;

  // Resumes once a pass is free and every earlier waiter has one.
  boost::asio::awaitable<Pass> enter();

 private:
  struct Waiter;
  void leave();

  const std::size_t passes_;
  std::size_t held_ = 0;
  std::list<Waiter*> waiting_;
};

}  // namespace zx4
