#pragma once
// A lane of the control strand for work that must never hold up the rest of
// it: the lane's handlers run on the control thread, one at a time, each in
// a turn of its own at the back of the strand's queue. Whatever the strand
// had queued when a lane handler's turn was taken runs before that handler,
// so a handler posted to the strand waits for at most one of the lane's,
// however many the lane holds. A coroutine spawned on the lane's executor
// runs there throughout, its waits on the pool included; it may use what
// the strand's handlers use, as it runs on the same thread between them.
// An executor made with an urgency flag posts straight to the strand while
// the flag is set: work someone now waits for leaves the lane at its next
// step.
//
// The executor may be handed work from any thread (a pool thread resuming a
// coroutine); the queue is locked for that alone.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>

#include <boost/asio/post.hpp>

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace zx4 {

class BackgroundLane {
 public:
  struct Task {
    virtual ~Task() = default;
    virtual void run() = 0;
  };
  template <typename Function>
  struct TaskOf final : Task {
    explicit TaskOf(Function function) : function(std::move(function)) {}
    void run() override { function(); }
    Function function;
  };

  struct State : std::enable_shared_from_this<State> {
    explicit State(boost::asio::any_io_executor strand) : strand(std::move(strand)) {}
    void push(std::unique_ptr<Task> task);
    void runOne();
    void dropAll();

    boost::asio::any_io_executor strand;
    std::mutex lock;  // guards tasks and turnTaken
    std::deque<std::unique_ptr<Task>> tasks;
    bool turnTaken = false;
    std::size_t ran = 0;  // control thread only
  };

 public:
  class Executor {
   public:
    Executor(std::shared_ptr<State> state, std::shared_ptr<const std::atomic<bool>> urgent)
        : state_(std::move(state)), urgent_(std::move(urgent)) {}

    boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept {
      return boost::asio::query(state_->strand, boost::asio::execution::context);
    }
    static constexpr boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) noexcept {
      return boost::asio::execution::blocking.never;
    }
    Executor require(boost::asio::execution::blocking_t::never_t) const { return *this; }

    template <typename Function>
    void execute(Function function) const {
      if (urgent_ && urgent_->load(std::memory_order_acquire)) {
        boost::asio::post(state_->strand, std::move(function));
        return;
      }
      state_->push(std::make_unique<TaskOf<std::decay_t<Function>>>(std::move(function)));
    }

    friend bool operator==(const Executor& a, const Executor& b) noexcept {
      return a.state_ == b.state_ && a.urgent_ == b.urgent_;
    }
    friend bool operator!=(const Executor& a, const Executor& b) noexcept { return !(a == b); }

   private:
    std::shared_ptr<State> state_;
    std::shared_ptr<const std::atomic<bool>> urgent_;
  };

  explicit BackgroundLane(boost::asio::any_io_executor strand) : state_(std::make_shared<State>(std::move(strand))) {}

  // Without `urgent`, the lane's always.
  Executor executor(std::shared_ptr<const std::atomic<bool>> urgent = {}) const {
    return Executor(state_, std::move(urgent));
  }
  // The lane's handlers run so far (read on the control thread).
  std::size_t handlersRun() const { return state_->ran; }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zx4
