/*
 * Keeps one line of jobs per track and lets a single drain coroutine per line run them in turn.
 * enqueue appends a job and starts the drain if none is active; post, postHurried and run differ
 * in the job they build. run then sleeps on a timer the drain cancels, while settled sleeps on one
 * cancelled when the pending count reaches zero.
 */
#include "engine/track_recording_queue.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <list>
#include <map>

#include "common/logging/log.hpp"
#include "common/runtime/background_lane.hpp"
#include "common/runtime/runtime.hpp"

namespace zx4 {

namespace asio = boost::asio;

// Wakes whoever awaits one job: a timer that never expires and is cancelled
// once the job has run.
struct TrackRecordingQueue::Completion {
  explicit Completion(const asio::any_io_executor& executor)
      : timer(executor, asio::steady_timer::time_point::max()) {}
  asio::steady_timer timer;
  // Lets run skip the wait when the job is already done, and wait again if it wakes before that.
  bool finished = false;
  std::exception_ptr error;
};

struct TrackRecordingQueue::Job {
  Operation operation;
  std::string name;
  std::shared_ptr<Completion> completion;  // none for posted jobs
  bool hurried = false;                     // its line runs on the strand until it runs

  // Decides both where the job runs and whether it counts in the line's hurrying, so the answer
  // must be the same on entering and leaving the line.
  bool hurries() const { return completion || hurried; }
};

struct TrackRecordingQueue::State {
  struct Line {
    std::deque<Job> jobs;
    // True until the drain finds the line empty; it keeps a second drain from running the same
    // track's jobs side by side.
    bool draining = false;
    std::size_t hurrying = 0;  // jobs in the line whose caller waits for them, or hurried
    // Set while any hurries it: the line's posted jobs leave the background lane.
    std::shared_ptr<std::atomic<bool>> urgent = std::make_shared<std::atomic<bool>>(false);
  };

  explicit State(asio::any_io_executor executor) : executor(executor), background(std::move(executor)) {}

  // Called once per job that has run. From 2 the count drops to 1 and nobody wakes; from 1 it
  // drops to 0 and all settled waiters resume.
  void finished() {
    if (--pending > 0) return;
    for (const auto& waiter : settledWaiters) waiter->cancel();
    settledWaiters.clear();
  }

  asio::any_io_executor executor;
  BackgroundLane background;  // where posted jobs run
  std::map<std::uint16_t, Line> lines;
  std::size_t pending = 0;
  std::list<std::shared_ptr<asio::steady_timer>> settledWaiters;
};

namespace {

asio::awaitable<void> waitUntilCancelled(asio::steady_timer& timer) {
  boost::system::error_code cancelled;
  // Cancelling is the normal wake-up here, so its error is redirected and the wait simply returns
  // instead of throwing.
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
}

}  // namespace

TrackRecordingQueue::TrackRecordingQueue(asio::any_io_executor executor)
    : state_(std::make_shared<State>(std::move(executor))) {}

std::size_t TrackRecordingQueue::pending() const { return state_->pending; }

std::size_t TrackRecordingQueue::postedWaiting(std::uint16_t trackId) const {
  const auto line = state_->lines.find(trackId);
  if (line == state_->lines.end()) return 0;
  // Hurried jobs are counted too, since they carry no completion either.
  return static_cast<std::size_t>(std::count_if(line->second.jobs.begin(), line->second.jobs.end(),
                                                [](const Job& job) { return !job.completion; }));
}

std::size_t TrackRecordingQueue::backgroundHandlersRun() const { return state_->background.handlersRun(); }

void TrackRecordingQueue::post(std::uint16_t trackId, Operation operation, std::string name) {
  enqueue(trackId, Job{std::move(operation), std::move(name), nullptr});
}

void TrackRecordingQueue::postHurried(std::uint16_t trackId, Operation operation, std::string name) {
  enqueue(trackId, Job{std::move(operation), std::move(name), nullptr, true});
}

asio::awaitable<void> TrackRecordingQueue::run(std::uint16_t trackId, Operation operation) {
  auto completion = std::make_shared<Completion>(state_->executor);
  enqueue(trackId, Job{std::move(operation), "track recording operation", completion});
  while (!completion->finished) co_await waitUntilCancelled(completion->timer);
  if (completion->error) std::rethrow_exception(completion->error);
}

asio::awaitable<void> TrackRecordingQueue::settled() {
  if (state_->pending == 0) co_return;
  auto waiter = std::make_shared<asio::steady_timer>(state_->executor, asio::steady_timer::time_point::max());
  state_->settledWaiters.push_back(waiter);
  co_await waitUntilCancelled(*waiter);
}

// The job takes its place in the line now, so the order of the calls is the
// order of the runs whatever the executor does next.
void TrackRecordingQueue::enqueue(std::uint16_t trackId, Job job) {
  auto& line = state_->lines[trackId];
  // Only the step from 0 to 1 raises the flag. Jobs already waiting share it through the line, so
  // posted ones ahead of this job speed up as well.
  if (job.hurries() && line.hurrying++ == 0) line.urgent->store(true, std::memory_order_release);
  line.jobs.push_back(std::move(job));
  ++state_->pending;
  // The active drain looks at the line again after each job and will reach this one.
  if (line.draining) return;
  line.draining = true;
  auto drain = [state = state_, trackId]() -> asio::awaitable<void> {
    for (;;) {
      auto& jobs = state->lines[trackId].jobs;
      if (jobs.empty()) break;
      // Taken out before it runs, so postedWaiting no longer counts it and jobs queued meanwhile
      // join behind it.
      Job job = std::move(jobs.front());
      jobs.pop_front();
      auto& line = state->lines[trackId];
      // Once the last hurrying job leaves the line, posted jobs behind it go back to the
      // background lane's pace.
      if (job.hurries() && --line.hurrying == 0) line.urgent->store(false, std::memory_order_release);
      std::exception_ptr error;
      try {
        if (job.hurries()) {
          co_await job.operation();
        } else {
          co_await asio::co_spawn(state->background.executor(line.urgent), job.operation(), asio::use_awaitable);
        }
      } catch (...) {
        // Held rather than let through, so one failed operation does not end the drain and strand
        // the jobs behind it.
        error = std::current_exception();
      }
      job.operation = nullptr;  // its captures go before the next job runs
      if (job.completion) {
        job.completion->error = error;
        job.completion->finished = true;
        job.completion->timer.cancel();
      } else if (error) {
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& failure) {
          Log::audio().error("Recording operation failed", {{"operation", job.name}, {"trackId", trackId},
                                                            {"error", failure.what()}});
        } catch (...) {
          Log::audio().error("Recording operation failed", {{"operation", job.name}, {"trackId", trackId}});
        }
      }
      // Comes after the completion or the log entry, so settled never resumes while a job's
      // outcome is still unhandled.
      state->finished();
    }
    // Nothing suspends between finding the line empty and this reset, so on the strand a new job
    // either is seen by this drain or starts the next one.
    state->lines[trackId].draining = false;
  };
  spawnDetached(state_->executor, std::move(drain), "track recording line");
}

}  // namespace zx4
