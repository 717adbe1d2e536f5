// The per-track recording queue: the jobs posted by the gates run in the
// strand's background lane, so a job its caller awaits waits for at most
// about one of their steps at each of its own, however many are queued,
// and a track's own earlier jobs run at the strand's pace before it.
// Counted in steps (each a return to the executor), not in time.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <memory>

#include "common/runtime/runtime.hpp"
#include "engine/track_recording_queue.hpp"

namespace zx4 {
namespace {

namespace asio = boost::asio;

// Gives the executor back `steps` times, counting each into `counter`.
TrackRecordingQueue::Operation stepping(int steps, std::shared_ptr<int> counter) {
  return [steps, counter]() -> asio::awaitable<void> {
    for (int step = 0; step < steps; ++step) {
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      ++*counter;
    }
  };
}

struct QueueCase {
  const char* name;
  int ownBacklog;        // jobs posted on the awaited job's track before it
  bool hurried = false;  // posted hurried rather than awaited
};

void PrintTo(const QueueCase& row, std::ostream* out) { *out << row.name; }

class TrackRecordingQueueTest : public ::testing::TestWithParam<QueueCase> {
 protected:
  TrackRecordingQueueTest() { runtime.startControlThread(); }

  Runtime runtime;
};

// A hurried job, which nobody awaits, gets through its track's backlog as
// quickly as an awaited one.
TEST_P(TrackRecordingQueueTest, AnAwaitedJobWaitsForAboutOneStepOfThePostedJobsOfOtherTracksAtEachOfItsOwn) {
  constexpr int kTracks = 64;
  constexpr int kPostedSteps = 100;
  constexpr int kOwnSteps = 10;
  const QueueCase row = GetParam();
  const auto others = std::make_shared<int>(0);
  const auto own = std::make_shared<int>(0);
  auto scenario = [&]() -> asio::awaitable<int> {
    TrackRecordingQueue queue(runtime.control());
    for (std::uint16_t id = 1; id <= kTracks; ++id) queue.post(id, stepping(kPostedSteps, others), "storm");
    for (int job = 0; job < row.ownBacklog; ++job) queue.post(100, stepping(kOwnSteps, own), "own backlog");
    // The storm's first steps are under way.
    for (int step = 0; step < 3; ++step) co_await asio::post(runtime.control(), asio::use_awaitable);
    const int before = *others;
    const auto othersAtTheEnd = std::make_shared<int>(0);
    TrackRecordingQueue::Operation last = [steps = stepping(kOwnSteps, own), others,
                                           othersAtTheEnd]() -> asio::awaitable<void> {
      co_await steps();
      *othersAtTheEnd = *others;
    };
    if (row.hurried) {
      queue.postHurried(100, std::move(last), "hurried");
    } else {
      co_await queue.run(100, std::move(last));
    }
    co_await queue.settled();
    co_return *othersAtTheEnd - before;
  };
  const int during = asio::co_spawn(runtime.control(), scenario, asio::use_future).get();
  const int ownSteps = kOwnSteps * (row.ownBacklog + 1);
  EXPECT_EQ(*own, ownSteps);
  EXPECT_EQ(*others, kTracks * kPostedSteps) << "every posted job ran to its end";
  // A step of the track's own jobs lets about one of theirs run; each of
  // the jobs' starts and ends is a step too.
  EXPECT_LE(during, 2 * ownSteps + 2 * (row.ownBacklog + 1) + 4)
      << "the other tracks' posted jobs took " << during << " steps while the awaited job waited";
}

INSTANTIATE_TEST_SUITE_P(Queue, TrackRecordingQueueTest,
                         ::testing::Values(QueueCase{"alone", 0}, QueueCase{"behindItsOwnBacklog", 20},
                                           QueueCase{"hurriedBehindItsOwnBacklog", 20, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zx4
