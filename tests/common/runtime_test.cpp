#include "common/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace zx4 {
namespace {

// Notes in `ended` when its context destroys its services, which is when the
// context itself goes.
class EndMarker : public asio::execution_context::service {
 public:
  using key_type = EndMarker;
  static inline asio::execution_context::id id;
  EndMarker(asio::execution_context& context, std::shared_ptr<bool> ended) : service(context), ended_(std::move(ended)) {}
  ~EndMarker() override { *ended_ = true; }

 private:
  void shutdown() override {}
  std::shared_ptr<bool> ended_;
};

// Waits for ever on its own context, holding a strand and a timer of the
// other one (as the listeners on the control strand hold the io context's),
// and notes whether the other context had ended when it is destroyed.
asio::awaitable<void> parkHolding(asio::any_io_executor other, std::shared_ptr<bool> otherEnded,
                                  std::shared_ptr<std::optional<bool>> sawOtherEnded, std::promise<void>& parked) {
  struct Witness {
    std::shared_ptr<bool> otherEnded;
    std::shared_ptr<std::optional<bool>> saw;
    ~Witness() { *saw = *otherEnded; }
  } witness{otherEnded, sawOtherEnded};
  auto strand = asio::make_strand(other);
  asio::steady_timer ofTheOther(other);
  asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::steady_clock::time_point::max());
  parked.set_value();
  co_await forever.async_wait(asio::use_awaitable);
}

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
  // Outlives the runtime: the task may still be leaving set_value when the
  // body reads the future.
  std::promise<std::chrono::steady_clock::duration> slept;
  Runtime runtime;
  runtime.startControlThread();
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

// A handler the runtime never ran, parked on either context, is destroyed
// while both contexts still exist, whichever of them it holds objects of.
TEST(Runtime, HandlersLeftOnAContextAreDestroyedBeforeEitherContextEnds) {
  for (const bool parkedOnControl : {true, false}) {
    auto controlEnded = std::make_shared<bool>(false);
    auto ioEnded = std::make_shared<bool>(false);
    auto sawOtherEnded = std::make_shared<std::optional<bool>>();
    {
      Runtime runtime;
      asio::make_service<EndMarker>(runtime.controlContext(), controlEnded);
      asio::make_service<EndMarker>(runtime.io(), ioEnded);
      runtime.startControlThread();
      const asio::any_io_executor control = runtime.control();
      const asio::any_io_executor io = runtime.io().get_executor();
      std::promise<void> parked;
      asio::co_spawn(parkedOnControl ? control : io,
                     parkHolding(parkedOnControl ? io : control, parkedOnControl ? ioEnded : controlEnded,
                                 sawOtherEnded, parked),
                     asio::detached);
      parked.get_future().wait();
    }
    EXPECT_EQ(*sawOtherEnded, std::optional<bool>(false)) << (parkedOnControl ? "on control" : "on io");
  }
}

// A gate of two passes lets two holders in at once and the third only when
// one of them leaves, in arrival order.
TEST(Runtime, AGateOfTwoPassesLetsTheThirdInOnlyWhenOneLeaves) {
  asio::io_context context;
  SerialGate gate(2);
  std::vector<int> entered;
  std::vector<std::unique_ptr<SerialGate::Pass>> passes(4);
  for (int holder = 0; holder < 4; ++holder) {
    asio::co_spawn(
        context,
        [&, holder]() -> asio::awaitable<void> {
          passes[holder] = std::make_unique<SerialGate::Pass>(co_await gate.enter());
          entered.push_back(holder);
        },
        asio::detached);
  }
  context.poll();
  EXPECT_EQ(entered, (std::vector<int>{0, 1}));
  passes[1].reset();
  context.poll();
  EXPECT_EQ(entered, (std::vector<int>{0, 1, 2}));
  passes[0].reset();
  passes[2].reset();
  context.poll();
  EXPECT_EQ(entered, (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace zx4
