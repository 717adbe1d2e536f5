#include "common/runtime/background_lane.hpp"

#include <boost/asio/post.hpp>

namespace zx4 {

void BackgroundLane::State::push(std::unique_ptr<Task> task) {
  {
    std::lock_guard guard(lock);
    tasks.push_back(std::move(task));
    if (turnTaken) return;
    turnTaken = true;
  }
  boost::asio::post(strand, [self = shared_from_this()] { self->runOne(); });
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
      if (more) boost::asio::post(state.strand, [self = state.shared_from_this()] { self->runOne(); });
    }
  } next{*this, more};
  ++ran;
  task->run();
}

}  // namespace zx4
