/*
 * Runs an ordered shutdown against recording steps instead of real services, on a control strand
 * with its own thread. The fixture's steps append their names to one list, and the termination
 * callback appends the exit status to another, so a test can compare order and count afterwards.
 * Requests arrive either as coroutines spawned on the strand or as real signals the test process
 * sends to itself. Both lists are written under one mutex, because the strand's thread writes
 * while the test thread waits.
 */
#include "lifecycle/ordered_shutdown.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <mutex>
#include <thread>

#include "devices/log_capture.hpp"
#include "engine/restart_verdict.hpp"
#include "lifecycle/shutdown_signals.hpp"
#include "lifecycle/strand_runner.hpp"

namespace zx4 {
namespace {

using namespace std::chrono_literals;

class OrderedShutdownTest : public testing::Test {
 protected:
  OrderedShutdownTest() { shutdown_->setSteps(steps()); }

  OrderedShutdown::Steps steps() {
    // A step notes its name as it finishes. The 2 returned for the recordings is the number
    // expected later as recordingsClosed in the completion log.
    return {
        .stopPeriodicServices = [this]() -> asio::awaitable<void> { note("services"); co_return; },
        .stopEngine = [this]() -> asio::awaitable<void> {
          // The name is noted after the sleep, so an engine stop that is still waiting leaves no
          // "engine" entry in the list.
          co_await sleepFor(engineStopTime_);
          note("engine");
        },
        .closeAllRecordings = [this]() -> asio::awaitable<int> { note("recordings"); co_return 2; },
        .flushPendingSettings = [this]() -> asio::awaitable<void> { note("settings"); co_return; },
    };
  }

  void note(std::string step) {
    std::lock_guard lock(lock_);
    steps_.push_back(std::move(step));
  }
  void terminated(int status) {
    std::lock_guard lock(lock_);
    statuses_.push_back(status);
    // A promise accepts one value and throws on a second, so only the first status is set. A
    // repeated termination still lands in the list, where the comparisons with a single status
    // would show it.
    if (statuses_.size() == 1) firstExit_.set_value(status);
  }
  // Returns a copy made under the lock, so the test thread can compare it while the strand may
  // still be writing.
  std::vector<int> statuses() {
    std::lock_guard lock(lock_);
    return statuses_;
  }

  static SupervisionReport supervised() { return SupervisionReport::from({std::nullopt, "scripts/supervise"}); }

  // Must stay declared before shutdown_, whose initializer already takes the strand's executor.
  test::StrandRunner strand_;
  std::chrono::milliseconds engineStopTime_{0};
  std::mutex lock_;
  std::vector<std::string> steps_;
  std::vector<int> statuses_;
  std::promise<int> firstExit_;
  std::shared_ptr<OrderedShutdown> shutdown_ =
      std::make_shared<OrderedShutdown>(strand_.control(), [this](int status) { terminated(status); });
};

TEST_F(OrderedShutdownTest, RunsEveryStepInOrderThenTerminatesOnce) {
  test::LogCapture logs;
  // Blocks until the coroutine has ended, which is why steps_ can be read below without the lock.
  EXPECT_EQ(strand_.run(shutdown_->shutdown(ShutdownReason::quit)), 0);
  EXPECT_EQ(steps_, (std::vector<std::string>{"services", "engine", "recordings", "settings"}));
  EXPECT_EQ(statuses(), std::vector<int>{0});
  EXPECT_EQ(logs.value("Ordered shutdown starting", "reason"), "quit");
  EXPECT_EQ(logs.value("Ordered shutdown complete", "recordingsClosed"), "2");
  EXPECT_EQ(logs.value("Ordered shutdown complete", "exitCode"), "0");
  EXPECT_FALSE(logs.value("Ordered shutdown complete", "elapsedMs").empty());
}

TEST_F(OrderedShutdownTest, LaterRequestsJoinAndKeepTheFirstStatus) {
  test::LogCapture logs;
  // Keeps the first shutdown in its engine step while the second request arrives.
  engineStopTime_ = 50ms;
  auto first = asio::co_spawn(strand_.control(), shutdown_->shutdown(ShutdownReason::restart), asio::use_future);
  auto joined = asio::co_spawn(strand_.control(), shutdown_->shutdown(ShutdownReason::quit), asio::use_future);
  EXPECT_EQ(first.get(), 75);
  // A quit alone ends with 0; having joined the restart, it reports the restart's 75.
  EXPECT_EQ(joined.get(), 75);
  // This request comes after the first has completed and still gets 75. It is logged as a join
  // too, which makes two joins with the quit.
  EXPECT_EQ(strand_.run(shutdown_->shutdown(ShutdownReason::failure)), 75);
  EXPECT_EQ(statuses(), std::vector<int>{75});
  EXPECT_EQ(logs.count("Ordered shutdown starting"), 1);
  EXPECT_EQ(logs.count("Shutdown already under way — request joined the one in flight"), 2);
  EXPECT_EQ(logs.value("Shutdown already under way — request joined the one in flight", "requestedReason"), "quit");
}

// An engine whose stop does not return (the server it runs on is frozen)
// holds no other step: past the bound the recordings close, the settings
// are written and the process ends, the stop left under way.
TEST_F(OrderedShutdownTest, AnEngineStopThatDoesNotReturnHoldsNoOtherStep) {
  test::LogCapture logs;
  engineStopTime_ = 24h;
  auto bounded = steps();
  // The stop sleeps 24 hours against a bound of 10 ms, so the shutdown can only finish by leaving
  // the engine step behind.
  bounded.engineStopBound = 10ms;
  shutdown_->setSteps(bounded);
  auto exit = asio::co_spawn(strand_.control(), shutdown_->shutdown(ShutdownReason::restart), asio::use_future);
  // An assertion rather than an expectation, since get() below would block if the shutdown were
  // still waiting.
  ASSERT_EQ(exit.wait_for(60s), std::future_status::ready) << "the shutdown waits for the engine's stop";
  EXPECT_EQ(exit.get(), 75);
  EXPECT_EQ(steps_, (std::vector<std::string>{"services", "recordings", "settings"}));
  EXPECT_EQ(statuses(), std::vector<int>{75});
  EXPECT_EQ(logs.count("The engine did not stop in time; the shutdown goes on and the process ends with its stop "
                       "still under way"),
            1);
}

TEST_F(OrderedShutdownTest, SignalsAskForTheShutdownAndASecondOneJoins) {
  test::LogCapture logs;
  ShutdownSignals signals(strand_.control());
  strand_.call([&] {
    signals.install(shutdown_, supervised());
    // The second install must add nothing: three signals stay armed and the arming is logged once.
    signals.install(shutdown_, supervised());
    return 0;
  });
  EXPECT_EQ(signals.armedCount(), 3u);
  EXPECT_EQ(logs.count("Shutdown signals armed"), 1);

  // SIGHUP starts the shutdown and SIGTERM follows about 20 ms later, well inside this 100 ms
  // engine stop, so it finds a shutdown to join.
  engineStopTime_ = 100ms;
  ::kill(::getpid(), SIGHUP);
  // Separates the two signals so that SIGHUP is handled first; the expected 75 depends on that
  // order.
  std::this_thread::sleep_for(20ms);
  ::kill(::getpid(), SIGTERM);
  auto exit = firstExit_.get_future();
  ASSERT_EQ(exit.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(exit.get(), 75);
  // Joining requests finish on the strand right after the exit.
  strand_.call([] { return 0; });
  EXPECT_EQ(statuses(), std::vector<int>{75});
  EXPECT_EQ(logs.count("Signal received — starting ordered shutdown"), 2);
  EXPECT_EQ(logs.value("Signal received — starting ordered shutdown", "signal"), std::to_string(SIGHUP));
  EXPECT_EQ(logs.value("Shutdown already under way — request joined the one in flight", "requestedReason"), "quit");
  // Replaces the armed signals on the strand, where they were installed, instead of leaving that
  // to the test thread at the end of the scope.
  strand_.call([&] {
    signals = ShutdownSignals(strand_.control());
    return 0;
  });
}

// Without a supervisor a restart would leave the engine stopped for good:
// SIGHUP is refused as the restart route refuses it, and the process goes on
// until it is asked to quit.
TEST_F(OrderedShutdownTest, WithoutASupervisorSighupIsRefusedAndTheProcessKeepsRunning) {
  test::LogCapture logs;
  ShutdownSignals signals(strand_.control());
  strand_.call([&] {
    signals.install(shutdown_, SupervisionReport::from({}));
    return 0;
  });
  auto exit = firstExit_.get_future();
  const std::string refusal = "Signal received — restart refused, the process keeps running";
  ::kill(::getpid(), SIGHUP);
  // The handler has run once it logged, or once it asked for a shutdown.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Either log line ends the wait, so a wrongly accepted SIGHUP fails the checks below at once
  // instead of using up the five seconds.
  while (logs.count(refusal) == 0 && logs.count("Signal received — starting ordered shutdown") == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(logs.count(refusal), 1);
  EXPECT_EQ(logs.value(refusal, "signal"), std::to_string(SIGHUP));
  EXPECT_EQ(logs.value(refusal, "message"), RestartVerdict::choose(0, 0, false).message());
  // Passes once through the strand, so work queued there before it gets its turn before the
  // statuses are checked.
  strand_.call([] { return 0; });
  EXPECT_TRUE(statuses().empty());
  EXPECT_EQ(logs.count("Ordered shutdown starting"), 0);

  ::kill(::getpid(), SIGTERM);
  ASSERT_EQ(exit.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(exit.get(), 0);
  strand_.call([&] {
    signals = ShutdownSignals(strand_.control());
    return 0;
  });
}

}  // namespace
}  // namespace zx4
