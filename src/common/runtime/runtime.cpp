/*
 * Starts the io threads, runs the control loop on the caller's thread or its own, and takes
 * everything down in a fixed order. Work guards keep both contexts running while idle. Stopping
 * leaves unrun handlers queued, and shutdown() destroys them once the pools have been joined.
 */
#include "common/runtime/runtime.hpp"

#include <pthread.h>

#include <exception>

#include "common/logging/log.hpp"

namespace zx4 {

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options)
    : blocking_(options.blockingThreads),
      answers_(options.answerThreads, "zx4-answers"),
      answerTurns_(options.answerThreads),
      // With one thread, Asio skips waking other threads for ready work.
      io_(options.ioThreads == 1 ? 1 : BOOST_ASIO_CONCURRENCY_HINT_DEFAULT),
      controlWork_(control_.get_executor()),
      ioWork_(io_.get_executor()) {
  for (unsigned i = 0; i < options.ioThreads; ++i) {
    ioThreads_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "zx4-io");
      io_.run();
    });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  // The loops end before the pools are drained, so a result a pool posts back to the control
  // context stays queued and is destroyed below instead of run.
  stop();
  blocking_.shutdown();
  answers_.shutdown();
  // Destroying a handler may queue another on the other context (a timer's
  // cancelled wait), hence the control context once more.
  control_.destroyHandlers();
  io_.destroyHandlers();
  control_.destroyHandlers();
}

void Runtime::runControlLoop() { control_.run(); }

void Runtime::startControlThread() {
  controlThread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "zx4-control");
    control_.run();
  });
}

void Runtime::stop() {
  controlWork_.reset();
  ioWork_.reset();
  // Makes run() return without waiting for the queue to empty; dropping the guards alone would let
  // the remaining handlers run first.
  control_.stop();
  io_.stop();
  // A thread cannot join itself, so a stop() called on the control thread skips this join.
  if (controlThread_.joinable() && controlThread_.get_id() != std::this_thread::get_id()) {
    controlThread_.join();
  }
  for (auto& thread : ioThreads_) {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  }
  ioThreads_.clear();
}

std::function<void(std::exception_ptr)> logTaskFailure(std::string name) {
  return [name = std::move(name)](std::exception_ptr failure) {
    // A task that ended normally arrives here with a null pointer.
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      Log::server().error("Task failed", {{"task", name}, {"error", error.what()}});
    } catch (...) {
      Log::server().error("Task failed", {{"task", name}, {"error", "unknown error"}});
    }
  };
}

asio::awaitable<void> sleepFor(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  // A cancelled wait throws out of this coroutine as a system_error.
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace zx4
