#pragma once
// Runs coroutines on a test's own control strand and waits for them.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <type_traits>

#include "common/runtime/runtime.hpp"

namespace zx4::test {

class StrandRunner {
 public:
  StrandRunner() { runtime_.startControlThread(); }
  ~StrandRunner() { runtime_.stop(); }

  template <typename T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(runtime_.control(), std::move(task), asio::use_future).get();
  }

  // Runs `work` on the strand and waits for it; `work` outlives the wait,
  // so nothing it owns is handed to the spawn.
  template <typename Work>
  auto call(Work work) {
    return asio::co_spawn(runtime_.control(), called(work), asio::use_future).get();
  }

  Runtime& runtime() { return runtime_; }

  template <typename Work>
  static asio::awaitable<std::invoke_result_t<Work&>> called(Work& work) {
    co_return work();
  }
  ControlExecutor control() { return runtime_.control(); }

 private:
  Runtime runtime_;
};

}  // namespace zx4::test
