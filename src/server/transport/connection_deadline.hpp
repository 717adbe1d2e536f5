#pragma once
// When an HTTP connection's time is up: the request's deadline, the shorter
// one of a request head, a stop's grace. Moving the deadline earlier wakes
// the connection's watchdog, which sleeps until the deadline it last saw;
// a later one leaves it asleep (it re-arms when it wakes early).

#include <boost/asio/steady_timer.hpp>
#include <chrono>

namespace zx4 {

struct ServerLimits;

class ConnectionDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  ConnectionDeadline(const ServerLimits& limits, boost::asio::steady_timer& watchdog)
      : limits_(limits), watchdog_(watchdog) {}

  Clock::time_point at() const { return deadline_; }
  bool passed() const { return Clock::now() >= deadline_; }

  // The connection is ready for a request (accepted, or its answers
  // written): the request's head has a short deadline of its own from now,
  // so a client that sends nothing, or leaves a kept-alive connection idle,
  // holds its place no longer than one that sends its head a byte at a time.
  void timeHead();
  // Once the head is whole, the request's own deadline holds again (unless
  // the connection is stopping, which keeps its grace).
  void headWhole(bool stopping);
  bool headTimed() const { return headTimed_; }

  // What the connection does next gets `limit`, or once stopping no more
  // than the stop's grace.
  void renew(Clock::duration limit, bool stopping);
  void shorten(Clock::duration limit) { set(std::min(deadline_, Clock::now() + limit)); }
  void set(Clock::time_point deadline);

 private:
  const ServerLimits& limits_;
  boost::asio::steady_timer& watchdog_;
  Clock::time_point deadline_;
  Clock::time_point requestDeadline_;  // the deadline a head's own deadline stands in for
  bool headTimed_ = false;
};

}  // namespace zx4
