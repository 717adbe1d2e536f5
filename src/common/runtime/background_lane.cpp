#include "common/runtime/background_lane.hpp"

#include <boost/asio/post.hpp>

namespace zx4 {
namespace {

// The strand's turn of the lane. A turn destroyed without running (the
// strand's handlers destroyed at shutdown) drops the lane's tasks: they
// hold the lane through their executors, which would keep both alive.
struct Turn {
  explicit Turn(std::shared_ptr<BackgroundLane::State> lane) : lane(std::move(lane)) {}
  Turn(Turn&&) noexcept = default;
  Turn& operator=(Turn&&) = delete;
  ~Turn() {
    if (lane) lane->dropAll();
  }
  void operator()() { std::exchange(lane, nullptr)->runOne(); }

  std::shared_ptr<BackgroundLane::State> lane;
};

}  // namespace

void BackgroundLane::State::dropAll() {
  std::deque<std::unique_ptr<Task>> dropped;
  {
    std::lock_guard guard(lock);
    dropped.swap(tasks);
    turnTaken = false;
  }
}

void BackgroundLane::State::push(std::unique_ptr<Task> task) {
  {
    std::lock_guard guard(lock);
    tasks.push_back(std::move(task));
    if (turnTaken) return;
    turnTaken = true;
  }
  boost::asio::post(strand, Turn(shared_from_this()));
}

// The next turn is taken once the task has run (also when it throws): what
// the task posted to the strand runs before the lane's next handler too.
void BackgroundLane::State::runOne() {
  std::unique_ptr<Task> task;
  bool more = false;
  {
    std::lock_guard guard(lock);
    task = std::move(tasks.front());
    tasks.pop_front();
    more = !tasks.empty();
    turnTaken = more;
  }
  struct NextTurn {
    State& state;
    bool more;
    ~NextTurn() {
      if (more) boost::asio::post(state.strand, Turn(state.shared_from_this()));
    }
  } next{*this, more};
  ++ran;
  task->run();
}

}  // namespace zx4
