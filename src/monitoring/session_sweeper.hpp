#pragma once
// Reaps the monitor sessions that have had no audio client for longer than
// the idle timeout: every sweep interval it asks the registry for the
// expired sessions and hands each, oldest first, to the reap action.
//
// Runs on the control strand.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "common/runtime/runtime.hpp"
#include "monitoring/monitor_session.hpp"

namespace zx4 {

class SessionRegistry;

class SessionSweeper {
 public:
  // What reaping one session means; reports nothing back.
  using Reap = std::function<asio::awaitable<void>(MonitorSession)>;

  SessionSweeper(ControlExecutor executor, std::shared_ptr<SessionRegistry> registry, double idleTimeoutSeconds,
                 double sweepIntervalSeconds, Reap reap);
  ~SessionSweeper();
  SessionSweeper(const SessionSweeper&) = delete;
  SessionSweeper& operator=(const SessionSweeper&) = delete;

  // Starts the loop unless it runs; logs the start.
  void start();
  void stop();
  bool running() const { return loop_ != nullptr; }

  // Reaps every expired session, one after the other; returns them.
  asio::awaitable<std::vector<MonitorSession>> sweep();

 private:
  struct Loop;

  asio::awaitable<void> run(std::shared_ptr<Loop> loop);

  ControlExecutor executor_;
  std::shared_ptr<SessionRegistry> registry_;
  double idleTimeoutSeconds_;
  std::chrono::nanoseconds sweepInterval_;
  Reap reap_;
  std::shared_ptr<Loop> loop_;
};

}  // namespace zx4
