#pragma once
// The pool for work that may block (disk I/O, settings saves included; joins
// of writer threads, child processes, network round trips). Control-plane
// code awaits `run(...)` and resumes on its own executor, so the control
// strand never waits on a disk.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>
#include <type_traits>
#include <vector>

namespace zx4 {

class BlockingPool {
 public:
  // `name`: the threads' name, as the system shows it (15 bytes at most).
  explicit BlockingPool(unsigned threadCount, const char* name = "zx4-blocking");
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `work` on a pool thread; the caller resumes on its own executor with
  // the result, or the exception `work` threw.
  template <typename Work>
  boost::asio::awaitable<std::invoke_result_t<Work&>> run(Work work) {
    using Result = std::invoke_result_t<Work&>;
    // `work` lives in this frame until the pool has run it. Capturing it by
    // reference (not by move into the inner lambda) also sidesteps a g++ 12
    // fault that destroys a coroutine lambda's owning captures twice.
    co_return co_await boost::asio::co_spawn(
        context_, [&work]() -> boost::asio::awaitable<Result> { co_return work(); },
        boost::asio::use_awaitable);
  }

  boost::asio::io_context::executor_type executor() { return context_.get_executor(); }

  // Finishes queued work and joins the threads; idempotent.
  void shutdown();

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace zx4
