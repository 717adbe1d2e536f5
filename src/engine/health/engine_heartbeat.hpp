#pragma once
// The engine's housekeeping pulse while it runs: a loop on the control strand
// that pauses one interval, runs the beat, and pauses again. The pause is
// measured from the end of one beat to the start of the next, so a beat that
// runs long stretches the period and never has another stacked behind it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>

namespace zx4 {

class EngineHeartbeat {
 public:
  using BeatAction = std::function<boost::asio::awaitable<void>()>;

  // `executor` is the control strand. The interval must be finite, not
  // negative and below 2^64 ns; it is kept as whole nanoseconds.
  EngineHeartbeat(boost::asio::any_io_executor executor, double intervalSeconds,
                  BeatAction onBeat);
  // Ends a loop that was not stopped, without waiting for a beat in flight.
  ~EngineHeartbeat();
  EngineHeartbeat(const EngineHeartbeat&) = delete;
  EngineHeartbeat& operator=(const EngineHeartbeat&) = delete;

  std::uint64_t intervalNanoseconds() const { return intervalNanoseconds_; }
  bool isBeating() const { return loop_ != nullptr; }

  // Runs the beat action once.
  boost::asio::awaitable<void> beat();
  // Starts the loop unless it runs already; the first beat comes one
  // interval later.
  void start();
  // Ends the loop and waits, without blocking the strand, until a beat in
  // progress has finished. Returns at once when the loop is not running.
  boost::asio::awaitable<void> stop();

 private:
  struct Loop;

  boost::asio::any_io_executor executor_;
  std::uint64_t intervalNanoseconds_;
  BeatAction onBeat_;
  std::shared_ptr<Loop> loop_;
};

}  // namespace zx4
