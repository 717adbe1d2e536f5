/*
 * Runs a callback periodically on a thread of its own. `start` stores the three callables and
 * launches the thread; `run` then adds one period to an absolute deadline, sleeps until it,
 * applies any extra delay and calls the cycle. Times are monotonic nanoseconds held in doubles.
 */
#include "platform/render_clock.hpp"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cerrno>

namespace zx4::platform {
namespace {

constexpr int kRealTimePriority = 40;
// Falling further behind than this many buffers (a stalled machine) starts a
// fresh schedule instead of a burst of catch-up callbacks.
constexpr double kResyncAfterBuffers = 10.0;

double monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

timespec toTimespec(double ns) {
  timespec at{};
  at.tv_sec = static_cast<time_t>(ns / 1e9);
  at.tv_nsec = static_cast<long>(ns - static_cast<double>(at.tv_sec) * 1e9);
  // `clock_nanosleep` rejects nanoseconds outside 0..999999999, and the caller would then not
  // sleep at all.
  if (at.tv_nsec >= 1'000'000'000L) {
    at.tv_sec += 1;
    at.tv_nsec -= 1'000'000'000L;
  }
  if (at.tv_nsec < 0) at.tv_nsec = 0;
  return at;
}

void sleepUntil(double deadlineNs) {
  const timespec at = toTimespec(deadlineNs);
  // The error is the return value, not `errno`. As the deadline is absolute, a retry after a
  // signal does not lengthen the sleep.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

void becomeRealTime() {
  sched_param parameters{};
  parameters.sched_priority = kRealTimePriority;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);  // refused without privilege
}

}  // namespace

void RenderClock::start(PeriodNs period, Cycle cycle, ExtraDelayNs extraDelay) {
  // The old thread must be joined first: it reads the callables replaced below, and assigning to a
  // joinable `std::thread` terminates the program.
  stop();
  period_ = std::move(period);
  cycle_ = std::move(cycle);
  extraDelay_ = std::move(extraDelay);
  stopRequested_.store(false, std::memory_order_release);
  thread_ = std::thread([this] { run(); });
}

void RenderClock::stop() {
  stopRequested_.store(true, std::memory_order_release);
  if (thread_.joinable() && !onClockThread()) thread_.join();
}

void RenderClock::run() {
  pthread_setname_np(pthread_self(), "zx4-hal-io");
  becomeRealTime();
  double deadline = monotonicNs();
  while (!stopRequested_.load(std::memory_order_acquire)) {
    const double period = period_();
    deadline += period;
    sleepUntil(deadline);
    // A stop requested during the sleep ends the loop without another cycle.
    if (stopRequested_.load(std::memory_order_acquire)) break;
    if (const std::int64_t late = extraDelay_(); late > 0) {
      sleepUntil(monotonicNs() + static_cast<double>(late));
    }
    cycle_();
    const double now = monotonicNs();
    // With a 10 ms period, a thread 60 ms behind finds its next deadlines already past and catches
    // up without sleeping; beyond 100 ms the missed periods are dropped.
    if (now - deadline > kResyncAfterBuffers * period) deadline = now;
  }
}

}  // namespace zx4::platform
