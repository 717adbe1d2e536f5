#pragma once
// The process's executors:
// - the control strand: one io_context run by one thread (the main thread in
//   the server), on which every actor-like service runs, so they need no
//   locks;
// - the io context: network sockets, run by one io thread unless asked for
//   more. Its work is short (parsing, framing, non-blocking writes); a second
//   thread buys no capacity the server needs and makes the two hand each
//   other the reactor and the ready handlers, a wake-up of the other thread
//   for most events (a third of the io CPU with 32 audio listeners);
// - the blocking pool: work that may block, awaited from the strand.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/blocking_pool.hpp"
#include "common/runtime/serial_gate.hpp"

namespace zx4 {

namespace asio = boost::asio;
using ControlExecutor = asio::io_context::executor_type;

class Runtime {
 public:
  struct Options {
    unsigned ioThreads = 1;
    unsigned blockingThreads = 4;
    unsigned answerThreads = 2;
  };

  Runtime();
  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  ControlExecutor control() { return control_.get_executor(); }
  asio::io_context& controlContext() { return control_; }
  asio::io_context& io() { return io_; }
  BlockingPool& blocking() { return blocking_; }
  // Where large answers are written out from what a handler took on the
  // strand: apart from the blocking pool, so that readers in a loop never
  // keep a write's disk work waiting.
  BlockingPool& answers() { return answers_; }
  // The turns of the large reads, one per answer thread: a read likely to
  // be large takes its copy only with a turn, so no more copies are alive at
  // once, however many readers wait (taken on the control strand).
  SerialGate& answerTurns() { return answerTurns_; }

  // Runs the control strand on the calling thread until stop().
  void runControlLoop();
  // Runs the control strand on a thread of its own (tests, tools).
  void startControlThread();
  // Stops the control strand and the io threads; joins what it started.
  void stop();
  // Stops, lets the blocking pool finish, then destroys the handlers still
  // queued on either context (suspended coroutines among them) while both
  // contexts exist. Nothing runs afterwards; idempotent. The destructor
  // calls it; an owner whose objects those handlers use calls it before
  // letting them go.
  void shutdown();

  bool onControlStrand() { return control_.get_executor().running_in_this_thread(); }

 private:
  // An io_context whose queued handlers can be destroyed before the context
  // itself. A handler on the control context may hold the io context's
  // sockets, strands and timers (a listener in the server's run), and one on
  // the io context the control context's timers: destroyed after the other
  // context, they would use its freed services.
  class Context : public asio::io_context {
   public:
    using io_context::io_context;
    void destroyHandlers() { io_context::shutdown(); }
  };

  // Declared first so it is destroyed last: handlers still queued on the io
  // or control context when they are destroyed may hold pool executors.
  BlockingPool blocking_;
  BlockingPool answers_;
  SerialGate answerTurns_;
  Context control_{1};
  Context io_;
  asio::executor_work_guard<asio::io_context::executor_type> controlWork_;
  asio::executor_work_guard<asio::io_context::executor_type> ioWork_;
  std::vector<std::thread> ioThreads_;
  std::thread controlThread_;
};

// Completion handler for detached tasks: an exception that escapes the task
// is logged with the task's name instead of ending the process.
std::function<void(std::exception_ptr)> logTaskFailure(std::string name);

// Starts `task` detached on `executor`. `task` is either an awaitable or a
// callable returning one; a lambda coroutine with captures must be passed as
// the callable (uncalled), which keeps its captures alive while it runs.
template <typename Task>
void spawnDetached(const asio::any_io_executor& executor, Task&& task, std::string name) {
  asio::co_spawn(executor, std::forward<Task>(task), logTaskFailure(std::move(name)));
}

// Suspends the calling coroutine for `duration` without blocking its executor.
asio::awaitable<void> sleepFor(std::chrono::steady_clock::duration duration);

}  // namespace zx4
