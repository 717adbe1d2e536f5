/*
 * Keeps one background coroutine that waits out a pause, asks the registry for expired sessions
 * and awaits the reap callback on each. start() creates a Loop that the sweeper and the coroutine
 * own together; stop() flags it, cancels its timer and drops the sweeper's share. sweep() does one
 * pass and can also be called directly, without the loop running.
 */
#include "monitoring/session_sweeper.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cmath>
#include <stdexcept>

#include "common/logging/log.hpp"
#include "monitoring/session_registry.hpp"

namespace zx4 {
namespace {

// The loop sleeps a whole count of nanoseconds; a pause that cannot be one
// is a programming error, found when the sweeper is built.
std::chrono::nanoseconds sweepPause(double seconds) {
  // The largest nanosecond count turns into 2^63 as a double, one more than fits, so the bound
  // itself (about 9.22e9 seconds) is refused too.
  const double limit = static_cast<double>(std::chrono::nanoseconds::max().count()) / 1e9;
  // NaN fails both comparisons and would slip through without isfinite. Zero is accepted and makes
  // the timer expire at once in each round.
  if (!std::isfinite(seconds) || seconds < 0 || seconds >= limit) {
    throw std::invalid_argument("Session sweep interval must be a finite, non-negative number of seconds");
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

void logReaping(const MonitorSession& session) {
  Log::api().info("Monitor session expired, reaping",
                  {{"sessionId", session.id.text()}, {"busId", session.busId.text()}, {"name", session.name}});
}

}  // namespace

// Shared with the coroutine so that the flag and the timer still exist when it wakes after stop()
// has reset loop_.
struct SessionSweeper::Loop {
  explicit Loop(ControlExecutor executor) : timer(executor) {}
  asio::steady_timer timer;
  bool cancelled = false;
};

SessionSweeper::SessionSweeper(ControlExecutor executor, std::shared_ptr<SessionRegistry> registry,
                               double idleTimeoutSeconds, double sweepIntervalSeconds, Reap reap)
    : executor_(executor),
      registry_(std::move(registry)),
      idleTimeoutSeconds_(idleTimeoutSeconds),
      sweepInterval_(sweepPause(sweepIntervalSeconds)),
      reap_(std::move(reap)) {}

SessionSweeper::~SessionSweeper() { stop(); }

void SessionSweeper::start() {
  // After stop() the pointer is null again, so a later start() builds a fresh Loop whose flag is
  // false.
  if (loop_) return;
  loop_ = std::make_shared<Loop>(executor_);
  spawnDetached(executor_, run(loop_), "monitor session sweeper");
  Log::api().info("Monitor session sweeper started",
                  {{"sweepSeconds", std::chrono::duration<double>(sweepInterval_).count()},
                   {"idleTimeoutSeconds", idleTimeoutSeconds_}});
}

// A coroutine with an owning parameter rather than a lambda: g++ 12 destroys
// a spawned lambda's owning captures twice.
asio::awaitable<void> SessionSweeper::run(std::shared_ptr<Loop> loop) {
  while (!loop->cancelled) {
    // The pause is armed again only after the previous sweep has ended: a 5 s interval and a 2 s
    // sweep put the starts 7 s apart.
    loop->timer.expires_after(sweepInterval_);
    boost::system::error_code cancelled;
    // Cancelling the timer would otherwise surface as an exception; redirect_error stores it in a
    // variable instead.
    co_await loop->timer.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
    // The flag decides, not the error code: a wait that had already completed when cancel() was
    // called still reports success.
    if (loop->cancelled) co_return;
    co_await sweep();
  }
}

void SessionSweeper::stop() {
  // Makes a second call harmless, which the destructor relies on after an explicit stop().
  if (!loop_) return;
  loop_->cancelled = true;
  loop_->timer.cancel();
  loop_.reset();
}

asio::awaitable<std::vector<MonitorSession>> SessionSweeper::sweep() {
  // The list is fixed here; a session that expires while a reap is being awaited is left for a
  // later sweep.
  const auto expired = registry_->expired(idleTimeoutSeconds_);
  for (const auto& session : expired) {
    logReaping(session);
    co_await reap_(session);
  }
  co_return expired;
}

}  // namespace zx4
