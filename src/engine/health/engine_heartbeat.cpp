/*
 * A coroutine on the executor waits out the interval, awaits the beat action and repeats until it
 * is cancelled. It shares a Loop with the heartbeat object and works on its own copy of the
 * action, so it does not touch the object itself. Stopping cancels the wait and then waits for the
 * coroutine to end, whereas the destructor only cancels.
 */
#include "engine/health/engine_heartbeat.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

#include "common/logging/log.hpp"

namespace zx4 {

namespace asio = boost::asio;

// Shared by the heartbeat and its loop task; touched only on the strand.
struct EngineHeartbeat::Loop {
  // With the latest possible expiry, a wait on `ended` completes only by cancellation, which makes
  // the timer serve as a signal.
  explicit Loop(const asio::any_io_executor& executor)
      : pause(executor), ended(executor, asio::steady_timer::time_point::max()) {}

  asio::steady_timer pause;  // the wait between two beats
  asio::steady_timer ended;  // never expires; cancelled when the loop ends
  bool cancelled = false;
  bool finished = false;
};

namespace {

std::uint64_t toNanoseconds(double intervalSeconds) {
  const double nanoseconds = intervalSeconds * 1e9;
  // The upper bound is 2^64: converting a double outside the range of uint64_t is undefined, so it
  // is refused first. 0.5 s gives 500000000.
  if (!std::isfinite(nanoseconds) || nanoseconds < 0 || nanoseconds >= 18446744073709551616.0) {
    throw std::invalid_argument("heartbeat interval out of range");
  }
  return static_cast<std::uint64_t>(nanoseconds);
}

}  // namespace

EngineHeartbeat::EngineHeartbeat(asio::any_io_executor executor, double intervalSeconds,
                                 BeatAction onBeat)
    : executor_(std::move(executor)),
      intervalNanoseconds_(toNanoseconds(intervalSeconds)),
      onBeat_(std::move(onBeat)) {}

EngineHeartbeat::~EngineHeartbeat() {
  if (!loop_) return;
  loop_->cancelled = true;
  loop_->pause.cancel();
}

asio::awaitable<void> EngineHeartbeat::beat() { co_await onBeat_(); }

void EngineHeartbeat::start() {
  // A second start while a loop is held does nothing, so two loops never beat side by side.
  if (loop_) return;
  auto loop = std::make_shared<Loop>(executor_);
  loop_ = loop;
  const auto interval = std::chrono::nanoseconds(intervalNanoseconds_);
  asio::co_spawn(
      executor_,
      [loop, interval, onBeat = onBeat_]() -> asio::awaitable<void> {
        while (!loop->cancelled) {
          // The interval starts after the previous beat has finished, so beats cannot overlap: a
          // 10 ms beat with a 30 ms interval repeats about every 40 ms.
          loop->pause.expires_after(interval);
          boost::system::error_code cutShort;  // cancellation is not an error
          co_await loop->pause.async_wait(asio::redirect_error(asio::use_awaitable, cutShort));
          if (loop->cancelled) break;
          try {
            co_await onBeat();
          } catch (const std::exception& error) {
            Log::audio().error("Heartbeat beat failed", {{"error", error.what()}});
          }
        }
      },
      [loop](std::exception_ptr) {
        // Set before the cancel, because a cancel with nobody waiting leaves no trace; stop reads
        // this flag to know whether to wait.
        loop->finished = true;
        loop->ended.cancel();
      });
  Log::audio().info("Engine heartbeat started",
                    {{"intervalMs", static_cast<double>(intervalNanoseconds_) / 1'000'000.0}});
}

// A beat already running is allowed to finish first, so a beat must not await this itself: the
// loop could then never end.
asio::awaitable<void> EngineHeartbeat::stop() {
  if (!loop_) co_return;
  // Taken out before the wait, so a second stop returns at once and a start may create a new loop.
  const std::shared_ptr<Loop> loop = std::exchange(loop_, nullptr);
  loop->cancelled = true;
  loop->pause.cancel();
  if (!loop->finished) {
    boost::system::error_code woken;
    co_await loop->ended.async_wait(asio::redirect_error(asio::use_awaitable, woken));
  }
  Log::audio().info("Engine heartbeat stopped");
}

}  // namespace zx4
