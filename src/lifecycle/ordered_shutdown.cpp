/*
 * Runs the shutdown steps once, in a detached task, while the requesters wait on a timer that does
 * not expire by itself. The first request records its reason, spawns the task and then waits just
 * as the later ones do. The task stores the exit status and cancels the timer, which wakes them.
 * The engine's stop runs in a further task against a bounded timer, so a stop that hangs delays
 * the remaining steps but does not block them.
 */
#include "lifecycle/ordered_shutdown.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "common/logging/log.hpp"

namespace zx4 {
namespace {

// Records are made outside the coroutines: g++ 12 cannot keep an initializer
// list of metadata in a coroutine frame.
void logJoined(ShutdownReason requested) {
  Log::server().info("Shutdown already under way — request joined the one in flight",
                     {{"requestedReason", shutdownReasonText(requested)}});
}

void logStarting(ShutdownReason reason) {
  Log::server().info("Ordered shutdown starting",
                     {{"reason", shutdownReasonText(reason)}, {"exitCode", exitStatus(reason)}});
}

void logEngineStopLeftBehind(std::chrono::steady_clock::duration bound) {
  Log::server().warning("The engine did not stop in time; the shutdown goes on and the process ends with its stop "
                        "still under way",
                        {{"waitedSeconds", static_cast<long long>(
                                               std::chrono::duration_cast<std::chrono::seconds>(bound).count())}});
}

// The step, run as a task of its own, cancels `ended` when it returns.
asio::awaitable<void> runThenSignal(std::function<asio::awaitable<void>()> step,
                                    std::shared_ptr<asio::steady_timer> ended, std::shared_ptr<bool> done) {
  // `step` is held by value, so the callable and its captures stay in this frame while its
  // coroutine is suspended, even after stopEngine() has given up waiting.
  co_await step();
  *done = true;
  // The flag is set before the cancel: stopEngine() tells a finished stop from an expired bound by
  // the flag alone, not by the error code of its wait.
  ended->cancel();
}

void logComplete(ShutdownReason reason, int recordingsClosed, std::chrono::steady_clock::duration elapsed) {
  const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  Log::server().info("Ordered shutdown complete", {{"reason", shutdownReasonText(reason)},
                                                   {"exitCode", exitStatus(reason)},
                                                   {"recordingsClosed", recordingsClosed},
                                                   {"elapsedMs", static_cast<long long>(elapsedMs)}});
}

}  // namespace

OrderedShutdown::OrderedShutdown(ControlExecutor executor, Terminate terminate)
    : executor_(executor), terminate_(std::move(terminate)), finished_(executor, asio::steady_timer::time_point::max()) {}

asio::awaitable<int> OrderedShutdown::shutdown(ShutdownReason reason) {
  if (requested()) {
    logJoined(reason);
    co_return co_await join();
  }
  // Set before the first await, so of two requests arriving together exactly
  // one starts the shutdown.
  reason_ = reason;
  // Its own task: a requester that goes away does not stop it.
  spawnDetached(executor_, run(reason), "ordered shutdown");
  co_return co_await join();
}

asio::awaitable<int> OrderedShutdown::join() {
  // The status decides, not the wake-up: a request that arrives after the cancel finds the status
  // set and does not wait on a timer nobody will cancel again.
  while (!exitStatus_) {
    boost::system::error_code cancelled;
    // A cancelled wait ends with an error; redirected into `cancelled`, it does not throw into the
    // requester.
    co_await finished_.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
  }
  co_return *exitStatus_;
}

asio::awaitable<void> OrderedShutdown::run(ShutdownReason reason) { co_await perform(reason); }

asio::awaitable<int> OrderedShutdown::perform(ShutdownReason reason) {
  const auto start = std::chrono::steady_clock::now();
  logStarting(reason);
  // Each step handles and logs its own failures; none is skipped.
  if (steps_.stopPeriodicServices) co_await steps_.stopPeriodicServices();
  co_await stopEngine();
  int recordingsClosed = 0;
  if (steps_.closeAllRecordings) recordingsClosed = co_await steps_.closeAllRecordings();
  if (steps_.flushPendingSettings) co_await steps_.flushPendingSettings();
  logComplete(reason, recordingsClosed, std::chrono::steady_clock::now() - start);

  const int status = exitStatus(reason);
  // If the terminate function returns, as a caller's own may, the status is stored afterwards and
  // the waiting requests get their answer.
  if (terminate_) terminate_(status);
  exitStatus_ = status;
  finished_.cancel();
  co_return status;
}

asio::awaitable<void> OrderedShutdown::stopEngine() {
  if (!steps_.stopEngine) co_return;
  // Timer and flag are shared with the spawned task, which may still write to them after this
  // frame is gone. With the default bound of 5 s, a stop that takes 2 s cancels the wait after 2
  // s; one that hangs is left behind after 5 s and logged.
  auto ended = std::make_shared<asio::steady_timer>(executor_, steps_.engineStopBound);
  auto done = std::make_shared<bool>(false);
  spawnDetached(executor_, runThenSignal(steps_.stopEngine, ended, done), "engine stop of the shutdown");
  // If the stop has already finished here, its cancel found no wait to end, and waiting now would
  // last the whole bound.
  if (!*done) {
    boost::system::error_code cancelled;
    co_await ended->async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
  }
  if (!*done) logEngineStopLeftBehind(steps_.engineStopBound);
}

}  // namespace zx4
