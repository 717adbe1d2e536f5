/*
 * Checks EngineHeartbeat against a real control thread and real sleeps. Each test builds a
 * heartbeat from the control strand, an interval in seconds and a coroutine to run per beat.
 * onStrand() then starts and stops it on that strand while the test thread waits, so the plain
 * counters captured by reference need no lock. Timing checks use bounds with slack, and log checks
 * read only entries newer than an id taken at the start of the test.
 */
#include "engine/health/engine_heartbeat.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "common/logging/log.hpp"
#include "common/logging/log_buffer.hpp"
#include "common/runtime/runtime.hpp"
#include "support/test_log_sinks.hpp"

namespace zx4 {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kInterval = 1.0 / 30.0;

// Runs `task` on the control strand and waits for it to finish.
template <typename Task>
void onStrand(Runtime& runtime, Task task) {
  // The completion handler refers to this local, which works only because get() below does not
  // return before the handler has set it. Calling onStrand() from the control strand would
  // deadlock: the wait would hold the strand the task needs.
  std::promise<void> done;
  // The callable itself is handed over, not the awaitable it returns, so asio keeps the lambda and
  // its captures alive until the coroutine ends.
  asio::co_spawn(runtime.control(), std::move(task),
                 [&](std::exception_ptr failure) {
                   if (failure) {
                     done.set_exception(failure);
                   } else {
                     done.set_value();
                   }
                 });
  // Rethrows on the test thread whatever the task threw, so a failing task fails its test.
  done.get_future().get();
}

std::vector<std::string> heartbeatLines(std::uint64_t sinceId) {
  std::vector<std::string> lines;
  for (const LogEntry& entry : test::logRing().getLogsSince(sinceId, 1000)) {
    if (entry.message.starts_with("Engine heartbeat")) lines.push_back(entry.message);
  }
  return lines;
}

// Logging is set up once for the suite, the runtime anew for each test. Heartbeats are locals of
// the test bodies, so they are gone before the runtime is destroyed.
class HeartbeatTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { test::configureTestLogging(LogLevel::debug, std::nullopt); }
  void SetUp() override { runtime.startControlThread(); }

  Runtime runtime;
};

TEST_F(HeartbeatTest, KeepsTheIntervalAsWholeNanoseconds) {
  EngineHeartbeat heartbeat(runtime.control(), kInterval, []() -> asio::awaitable<void> { co_return; });
  // 1/30 s is 33,333,333.3 ns; the fraction is dropped.
  EXPECT_EQ(heartbeat.intervalNanoseconds(), 33'333'333u);
  EXPECT_FALSE(heartbeat.isBeating());
  const auto nothing = []() -> asio::awaitable<void> { co_return; };
  // The constructor itself refuses a negative interval and, in the next line, an infinite one.
  EXPECT_THROW(EngineHeartbeat(runtime.control(), -1.0, nothing), std::invalid_argument);
  EXPECT_THROW(EngineHeartbeat(runtime.control(), 1.0 / 0.0, nothing), std::invalid_argument);
}

TEST_F(HeartbeatTest, TwoStartsMakeOneLoopAndOneLogLine) {
  const std::uint64_t before = test::logRing().lastId();
  int beats = 0;
  EngineHeartbeat heartbeat(runtime.control(), kInterval, [&]() -> asio::awaitable<void> {
    ++beats;
    co_return;
  });
  onStrand(runtime, [&]() -> asio::awaitable<void> {
    heartbeat.start();
    // The second start must neither spawn another loop nor write another log line.
    heartbeat.start();
    EXPECT_TRUE(heartbeat.isBeating());
    co_await sleepFor(250ms);
    co_await heartbeat.stop();
    EXPECT_FALSE(heartbeat.isBeating());
  });
  EXPECT_EQ(heartbeatLines(before),
            (std::vector<std::string>{"Engine heartbeat started", "Engine heartbeat stopped"}));
  // One loop: at most one beat per interval.
  EXPECT_GE(beats, 1);
  // 250 ms hold seven whole intervals of 33.3 ms, so eight leaves room for one more, while two
  // loops would make about fourteen.
  EXPECT_LE(beats, 8);
}

TEST_F(HeartbeatTest, StopWithoutStartReturnsAtOnceAndLogsNothing) {
  const std::uint64_t before = test::logRing().lastId();
  EngineHeartbeat heartbeat(runtime.control(), kInterval, []() -> asio::awaitable<void> { co_return; });
  // If stop() waited for a loop that never began, this call would hang.
  onStrand(runtime, [&]() -> asio::awaitable<void> { co_await heartbeat.stop(); });
  EXPECT_TRUE(heartbeatLines(before).empty());
}

TEST_F(HeartbeatTest, ALongBeatStretchesThePeriodAndBeatsNeverOverlap) {
  std::vector<std::pair<Clock::time_point, Clock::time_point>> beats;
  int inFlight = 0;
  int mostInFlight = 0;
  EngineHeartbeat heartbeat(runtime.control(), kInterval, [&]() -> asio::awaitable<void> {
    // Counted up before the sleep and down after it, so a second beat starting during the sleep
    // would record 2.
    mostInFlight = std::max(mostInFlight, ++inFlight);
    const auto began = Clock::now();
    co_await sleepFor(50ms);
    beats.emplace_back(began, Clock::now());
    --inFlight;
  });
  onStrand(runtime, [&]() -> asio::awaitable<void> {
    heartbeat.start();
    co_await sleepFor(600ms);
    co_await heartbeat.stop();
  });
  // With fewer than two beats the loop below would compare nothing and pass.
  ASSERT_GE(beats.size(), 2u);
  EXPECT_EQ(mostInFlight, 1);
  for (std::size_t i = 1; i < beats.size(); ++i) {
    // The pause follows the end of the previous beat: at least 50 + 33 ms
    // from one start to the next.
    EXPECT_GE(beats[i].first - beats[i - 1].second, 33ms);
    EXPECT_GE(beats[i].first - beats[i - 1].first, 83ms);
  }
}

TEST_F(HeartbeatTest, StopWaitsForTheBeatInProgressWithoutBlockingTheStrand) {
  bool beatFinished = false;
  bool servedDuringStop = false;
  std::promise<void> beatStarted;
  bool startedOnce = false;
  EngineHeartbeat heartbeat(runtime.control(), kInterval, [&]() -> asio::awaitable<void> {
    // Later beats may run before stop(), and a second set_value() on the same promise would throw.
    if (!startedOnce) {
      startedOnce = true;
      beatStarted.set_value();
    }
    co_await sleepFor(150ms);
    beatFinished = true;
  });
  // Starting is a task of its own, so the test thread can wait for the first beat while the strand
  // stays free to run it.
  onStrand(runtime, [&]() -> asio::awaitable<void> {
    heartbeat.start();
    co_return;
  });
  beatStarted.get_future().get();
  // The posted handler gets its turn only once this task gives up the strand. If stop() blocked
  // instead, the handler would run after the beat had finished and store false.
  onStrand(runtime, [&]() -> asio::awaitable<void> {
    // Another task on the strand runs while stop() waits.
    asio::post(runtime.control(), [&] { servedDuringStop = !beatFinished; });
    co_await heartbeat.stop();
    EXPECT_TRUE(beatFinished);
  });
  EXPECT_TRUE(servedDuringStop);
}

TEST_F(HeartbeatTest, BeatsAboutThirtyTimesASecond) {
  int beats = 0;
  EngineHeartbeat heartbeat(runtime.control(), kInterval, [&]() -> asio::awaitable<void> {
    ++beats;
    co_return;
  });
  // Taken before the start and compared after the stop, so the measured time is at least the 2 s
  // of sleep.
  const auto began = Clock::now();
  onStrand(runtime, [&]() -> asio::awaitable<void> {
    heartbeat.start();
    co_await sleepFor(2s);
    co_await heartbeat.stop();
  });
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  const double rate = beats / seconds;
  // Never faster than the interval allows; a loaded machine may be slower.
  EXPECT_LE(rate, 30.5);
  // Two seconds hold 60 intervals; one extra beat gives 61 / 2 = 30.5, the upper bound. The lower
  // bound is half the nominal rate.
  EXPECT_GE(rate, 15.0);
}

TEST_F(HeartbeatTest, DestroyingARunningHeartbeatEndsItsLoop) {
  int beats = 0;
  onStrand(runtime, [&]() -> asio::awaitable<void> {
    {
      EngineHeartbeat heartbeat(runtime.control(), kInterval, [&]() -> asio::awaitable<void> {
        ++beats;
        co_return;
      });
      // No co_await follows before the scope ends, so the heartbeat is destroyed while this task
      // still holds the strand.
      heartbeat.start();
    }
    // Longer than four intervals, enough for a loop that outlived its heartbeat to show up in the
    // count.
    co_await sleepFor(150ms);
  });
  EXPECT_EQ(beats, 0);
}

}  // namespace
}  // namespace zx4
