#pragma once
// Runs the recording operations of each track one at a time, in the order
// they were asked for: a start that arrives while the track's stop is still
// closing its files waits for that stop instead of being refused or lost,
// and a stop never overtakes the start before it. Tracks do not wait for
// each other.
//
// The jobs posted without a caller waiting (the gates' automatic starts and
// stops) run in the strand's background lane (common/runtime/
// background_lane.hpp): however many gates open, an operator's request
// waits for at most one of their steps at each of its own. Past what the
// machine keeps up with, the gate takes fall behind (their beginnings wait
// in the track's ring; what it no longer holds is reported lost), not the
// operator. A job its caller awaits runs on the strand itself, and so do
// the steps of the track's jobs before it from then on: the operator waits
// for the track's own backlog at the strand's pace, never for the other
// tracks'. A hurried job runs as an awaited one does, but nobody waits
// for it.
//
// Used on the control strand only, so it needs no lock. Its state is shared
// with the tasks that drain each track's line, so a line that finishes after
// its owner is gone touches nothing freed.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zx4 {

class TrackRecordingQueue {
 public:
  using Operation = std::function<boost::asio::awaitable<void>()>;

  explicit TrackRecordingQueue(boost::asio::any_io_executor executor);
  TrackRecordingQueue(const TrackRecordingQueue&) = delete;
  TrackRecordingQueue& operator=(const TrackRecordingQueue&) = delete;

  // Queues `operation` behind the track's earlier ones and returns; an error
  // it throws is logged under `name`.
  void post(std::uint16_t trackId, Operation operation, std::string name);
  // Posts `operation` as post does, and moves the track's jobs before it
  // onto the strand as a caller waiting for it would, without waiting.
  void postHurried(std::uint16_t trackId, Operation operation, std::string name);
  // Queues `operation` and resumes once it has run, with its error if any.
  boost::asio::awaitable<void> run(std::uint16_t trackId, Operation operation);
  // Resumes once no operation of any track is queued or running.
  boost::asio::awaitable<void> settled();

  std::size_t pending() const;
  // The jobs posted for the track that have not begun.
  std::size_t postedWaiting(std::uint16_t trackId) const;
  // The lane's handlers run so far.
  std::size_t backgroundHandlersRun() const;

 private:
  struct State;
  struct Job;
  struct Completion;

  void enqueue(std::uint16_t trackId, Job job);

  std::shared_ptr<State> state_;
};

}  // namespace zx4
