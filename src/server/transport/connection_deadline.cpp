#include "server/transport/connection_deadline.hpp"

#include "server/transport/server_core.hpp"

namespace zx4 {

void ConnectionDeadline::timeHead() {
  headTimed_ = true;
  requestDeadline_ = deadline_;
  shorten(limits_.requestHeadTimeout);
}

void ConnectionDeadline::headWhole(bool stopping) {
  if (!headTimed_) return;
  headTimed_ = false;
  if (!stopping) set(requestDeadline_);
}

void ConnectionDeadline::renew(Clock::duration limit, bool stopping) {
  set(Clock::now() + (stopping ? std::min(limit, limits_.stopGrace) : limit));
}

void ConnectionDeadline::set(Clock::time_point deadline) {
  deadline_ = deadline;
  if (deadline_ < watchdog_.expiry()) watchdog_.cancel();
}

}  // namespace zx4
