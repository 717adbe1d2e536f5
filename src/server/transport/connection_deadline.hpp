#pragma once
// When an HTTP connection's time is up, judged by progress: a request head
// must be whole within the head's time of its first byte (of the accept for
// the first request), a body must go on arriving (no byte for the head's
// time), a request not yet whole must keep the minimum rate since it began
// once the rate's grace has passed, a whole request must come within the
// request's time of its first byte, and
// an answer's write must make progress within the request's time; a
// kept-alive connection may stay idle the request's time. While a handler
// runs there is no limit. A stop cuts every deadline to its grace. The
// watchdog sleeps until the deadline it last saw: moving the deadline
// earlier wakes it; a later one leaves it asleep (it re-arms when it wakes
// early).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>

namespace zx4 {

struct ServerLimits;

class ConnectionDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  ConnectionDeadline(const ServerLimits& limits, const boost::asio::any_io_executor& executor)
      : limits_(limits), watchdog_(executor) {}

  // Returns true once the deadline has passed, false once end() was called.
  boost::asio::awaitable<bool> expired();
  // The connection has ended, or no longer serves HTTP: nothing is timed.
  void end();

  // The connection was accepted: its first request has begun.
  void accepted();
  // Its answers are written and it is kept alive: idle when nothing of the
  // next request is in yet, else that request's time holds again.
  void answersWritten();
  // After the `bytes` of one parsing step, as the parser stands: within a
  // head, within a body.
  void received(bool inHead, bool inBody, std::size_t bytes);
  // A handler runs, for as long as it takes.
  void handlerRuns() { handling_ = true; }
  // The handler has answered: the answer's write is timed from now.
  void answered();
  // The answer's write made progress.
  void wrote();
  // The connection lingers for `linger` before it closes.
  void lingering(Clock::duration linger) { renew(linger); }
  // The server stops: no deadline lies past the stop's grace from now on,
  // the present one included (a handler that runs has none: its answer
  // gets the grace afterwards).
  void stop();
  // A fixed deadline from now, whatever the connection does.
  void fix(Clock::duration limit) { set(Clock::now() + limit); }

 private:
  void beginRequest(Clock::time_point now);
  // The earliest of the request's deadlines.
  Clock::time_point readDeadline() const;
  void renew(Clock::duration limit);
  void extendTo(Clock::time_point deadline);
  void set(Clock::time_point deadline);

  const ServerLimits& limits_;
  boost::asio::steady_timer watchdog_;
  Clock::time_point deadline_;
  Clock::time_point requestBegan_;
  std::size_t requestBytes_ = 0;       // received of the request under way
  Clock::time_point requestDeadline_;  // the whole request's
  Clock::time_point silenceDeadline_;  // the head's, or the body's next byte's
  bool requestBegun_ = false;
  bool stopping_ = false;
  bool handling_ = false;
  bool ended_ = false;
};

}  // namespace zx4
