/*
 * Spawns operations on the caller's own executor and suspends the caller until they have ended.
 * Each completion handler records its result in shared state, then cancels a timer the caller
 * waits on. That state has no lock, so the executor must run one handler at a time.
 */
#include "common/runtime/side_by_side.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <vector>

namespace zx4 {

namespace asio = boost::asio;

namespace {

// Shared with the spawned operation, which may end after a caller that was
// destroyed while it waited.
struct Beside {
  explicit Beside(const asio::any_io_executor& executor)
      : ended(executor, asio::steady_timer::time_point::max()) {}
  // Set to the furthest time point, so it serves as a signal: cancelling it wakes the waiting
  // caller.
  asio::steady_timer ended;
  bool hasEnded = false;
  std::exception_ptr failure;
};

// Shared with the spawned operations, for the same reason.
struct Together {
  Together(const asio::any_io_executor& executor, std::size_t count)
      : ended(executor, asio::steady_timer::time_point::max()), running(count), failures(count) {}
  asio::steady_timer ended;
  std::size_t running;
  std::vector<std::exception_ptr> failures;
};

}  // namespace

asio::awaitable<void> allSideBySide(std::vector<asio::awaitable<void>> operations) {
  if (operations.empty()) co_return;
  const auto executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<Together>(executor, operations.size());
  for (std::size_t i = 0; i < operations.size(); ++i) {
    asio::co_spawn(executor, std::move(operations[i]), [state, i](std::exception_ptr failure) {
      state->failures[i] = failure;
      // With three operations the count goes 3, 2, 1, 0, and only the last to end wakes the
      // caller.
      if (--state->running == 0) state->ended.cancel();
    });
  }
  // The count decides, not the timer: a cancel with nobody waiting is lost, so the count is looked
  // at before each wait.
  while (state->running > 0) {
    boost::system::error_code ignored;
    co_await state->ended.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  // Goes by position, not by time: if operations 1 and 2 both failed, 1's exception is rethrown
  // even when 2 failed earlier, and 2's is dropped.
  for (const auto& failure : state->failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

asio::awaitable<void> sideBySide(asio::awaitable<void> first, asio::awaitable<void> beside) {
  const auto executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<Beside>(executor);
  asio::co_spawn(executor, std::move(beside), [state](std::exception_ptr failure) {
    state->hasEnded = true;
    state->failure = failure;
    state->ended.cancel();
  });
  std::exception_ptr failure;
  try {
    co_await std::move(first);
  } catch (...) {
    // Kept for later, since `beside` may still be running and a handler cannot contain co_await.
    failure = std::current_exception();
  }
  while (!state->hasEnded) {
    boost::system::error_code ignored;
    co_await state->ended.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  if (failure) std::rethrow_exception(failure);
  if (state->failure) std::rethrow_exception(state->failure);
}

}  // namespace zx4
