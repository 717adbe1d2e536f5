#pragma once
// Runs coroutines on a test's own control strand and waits for them.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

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

  // Runs `work` on the strand and waits for it.
  template <typename Work>
  auto call(Work work) {
    return asio::co_spawn(runtime_.control(), [work]() -> asio::awaitable<decltype(work())> { co_return work(); },
                          asio::use_future)
        .get();
  }

  Runtime& runtime() { return runtime_; }
  ControlExecutor control() { return runtime_.control(); }

 private:
  Runtime runtime_;
};

}  // namespace zx4::test
