#include "common/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

namespace zx4 {
namespace {

TEST(Runtime, BlockingWorkRunsOffTheStrandAndResumesOnIt) {
  Runtime runtime;
  runtime.startControlThread();
  std::promise<std::tuple<bool, bool, int>> result;
  asio::co_spawn(
      runtime.control(),
      [&]() -> asio::awaitable<void> {
        bool workOnStrand = true;
        const int value = co_await runtime.blocking().run([&] {
          workOnStrand = runtime.onControlStrand();
          return 41 + 1;
        });
        result.set_value({workOnStrand, runtime.onControlStrand(), value});
      },
      asio::detached);
  const auto [workOnStrand, resumedOnStrand, value] = result.get_future().get();
  EXPECT_FALSE(workOnStrand);
  EXPECT_TRUE(resumedOnStrand);
  EXPECT_EQ(value, 42);
}

TEST(Runtime, WorkWithOwningCapturesIsDestroyedOnce) {
  Runtime runtime;
  runtime.startControlThread();
  std::promise<std::string> result;
  asio::co_spawn(
      runtime.control(),
      [&]() -> asio::awaitable<void> {
        auto owned = std::make_shared<std::string>("a path long enough to live on the heap");
        auto work = [owned, copy = *owned] { return copy + "!"; };
        result.set_value(co_await runtime.blocking().run(std::move(work)));
      },
      asio::detached);
  EXPECT_EQ(result.get_future().get(), "a path long enough to live on the heap!");
}

TEST(Runtime, ExceptionsOfBlockingWorkReachTheAwaiter) {
  Runtime runtime;
  runtime.startControlThread();
  std::promise<std::string> caught;
  asio::co_spawn(
      runtime.control(),
      [&]() -> asio::awaitable<void> {
        try {
          co_await runtime.blocking().run([]() -> void { throw std::runtime_error("disk gone"); });
          caught.set_value("nothing");
        } catch (const std::exception& error) {
          caught.set_value(error.what());
        }
      },
      asio::detached);
  EXPECT_EQ(caught.get_future().get(), "disk gone");
}

TEST(Runtime, TheStrandKeepsServingWhileBlockingWorkWaits) {
  // The synchronisation objects outlive the runtime, whose threads are joined
  // first.
  std::promise<void> release;
  std::future<void> released = release.get_future();
  std::promise<void> slowDone;
  std::promise<void> quick;
  Runtime runtime;
  runtime.startControlThread();
  spawnDetached(
      runtime.control(),
      [&]() -> asio::awaitable<void> {
        co_await runtime.blocking().run([&] { released.wait(); });
        slowDone.set_value();
      },
      "slow");
  asio::post(runtime.control(), [&] { quick.set_value(); });
  quick.get_future().get();  // served while the pool is still blocked
  release.set_value();
  slowDone.get_future().get();
}

TEST(Runtime, SleepForSuspendsWithoutBlocking) {
  Runtime runtime;
  runtime.startControlThread();
  std::promise<std::chrono::steady_clock::duration> slept;
  spawnDetached(
      runtime.control(),
      [&]() -> asio::awaitable<void> {
        const auto start = std::chrono::steady_clock::now();
        co_await sleepFor(std::chrono::milliseconds(20));
        slept.set_value(std::chrono::steady_clock::now() - start);
      },
      "sleep");
  EXPECT_GE(slept.get_future().get(), std::chrono::milliseconds(20));
}

}  // namespace
}  // namespace zx4
