#include "server/transport/connection_deadline.hpp"

#include <algorithm>

#include "server/transport/awaitable_tuple.hpp"
#include "server/transport/server_core.hpp"

namespace zx4 {

void ConnectionDeadline::accepted() {
  beginRequest(Clock::now());
  set(readDeadline());
}

void ConnectionDeadline::answersWritten() {
  if (requestBegun_) return extendTo(readDeadline());
  renew(limits_.requestTimeout);
}

// A head's time runs from its first byte, however steadily the rest comes;
// a body's is renewed by each byte.
void ConnectionDeadline::answered() {
  handling_ = false;
  renew(limits_.requestTimeout);
}

void ConnectionDeadline::wrote() { extendTo(Clock::now() + limits_.requestTimeout); }

void ConnectionDeadline::received(bool inHead, bool inBody, std::size_t bytes) {
  const auto now = Clock::now();
  if (!inHead && !inBody) {
    requestBegun_ = false;  // a request is whole: the next begins with its first byte
    return;
  }
  if (!requestBegun_) {
    beginRequest(now);
  } else if (inBody) {
    silenceDeadline_ = now + limits_.requestHeadTimeout;
  }
  requestBytes_ += bytes;
  extendTo(readDeadline());
}

// The rate falls below the minimum once the time since the beginning passes
// the bytes over the rate.
ConnectionDeadline::Clock::time_point ConnectionDeadline::readDeadline() const {
  const auto perSecond = static_cast<double>(std::max<std::size_t>(limits_.minRequestBytesPerSecond, 1));
  const auto atRate = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(requestBytes_) / perSecond));
  const auto rateDeadline = requestBegan_ + std::max(limits_.requestRateGrace, atRate);
  return std::min({requestDeadline_, silenceDeadline_, rateDeadline});
}

void ConnectionDeadline::stop() {
  stopping_ = true;
  if (!handling_) set(std::min(deadline_, Clock::now() + limits_.stopGrace));
}

// While a handler runs the watchdog only polls.
boost::asio::awaitable<bool> ConnectionDeadline::expired() {
  while (!ended_) {
    watchdog_.expires_at(handling_ ? Clock::now() + limits_.requestTimeout : deadline_);
    co_await watchdog_.async_wait(kTuple);
    if (!ended_ && !handling_ && Clock::now() >= deadline_) co_return true;
  }
  co_return false;
}

void ConnectionDeadline::end() {
  ended_ = true;
  watchdog_.cancel();
}

void ConnectionDeadline::beginRequest(Clock::time_point now) {
  requestBegun_ = true;
  requestBegan_ = now;
  requestBytes_ = 0;
  requestDeadline_ = now + limits_.requestTimeout;
  silenceDeadline_ = now + limits_.requestHeadTimeout;
}

void ConnectionDeadline::renew(Clock::duration limit) {
  set(Clock::now() + (stopping_ ? std::min(limit, limits_.stopGrace) : limit));
}

// Once stopping, progress no longer earns time.
void ConnectionDeadline::extendTo(Clock::time_point deadline) {
  set(stopping_ ? std::min(deadline, deadline_) : deadline);
}

void ConnectionDeadline::set(Clock::time_point deadline) {
  deadline_ = deadline;
  if (deadline_ < watchdog_.expiry()) watchdog_.cancel();
}

}  // namespace zx4
