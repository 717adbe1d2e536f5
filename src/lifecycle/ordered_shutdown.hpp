#pragma once
// The one ordered shutdown of the process. The first request runs it in a
// task of its own; every later request, whatever its reason, joins it and
// gets the first one's exit status. The steps are given by the lifecycle, so
// that this class owns only the ordering: stop the periodic services, stop
// the engine, close every recording, write any settings save still pending,
// then end the process.
//
// The engine's stop waits on its device, and a JACK server that is frozen
// never lets the client's close return. So the stop is awaited for a
// bounded time only: past it the takes are closed and the settings written
// all the same, and the process ends with the close still under way (the
// server frees the client of a process that is gone). Nothing is destroyed
// under that close: the stop keeps what it stops, and the process ends
// without running static destructors.
//
// Everything here runs on the control strand.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "common/process/shutdown_reason.hpp"
#include "common/process/shutdown_requester.hpp"
#include "common/runtime/runtime.hpp"

namespace zx4 {

class OrderedShutdown final : public ShutdownRequester {
 public:
  struct Steps {
    std::function<asio::awaitable<void>()> stopPeriodicServices;
    std::function<asio::awaitable<void>()> stopEngine;
    // How long the engine's stop is awaited before the shutdown goes on.
    std::chrono::steady_clock::duration engineStopBound = std::chrono::seconds(5);
    // The number of recordings closed.
    std::function<asio::awaitable<int>()> closeAllRecordings;
    // A debounced settings save still waiting, or track changes not yet
    // saved (a lost device's marks), would otherwise be lost.
    std::function<asio::awaitable<void>()> flushPendingSettings;
  };
  // Ends the process with the status; the default flushes the output and
  // exits without running static destructors (threads are still alive).
  using Terminate = std::function<void(int exitStatus)>;

  OrderedShutdown(ControlExecutor executor, Terminate terminate);

  // Given once by the lifecycle before any request can arrive.
  void setSteps(Steps steps) { steps_ = std::move(steps); }

  // Asks for the shutdown (or joins the one under way) and returns its exit
  // status; with the default terminate the process ends before that.
  asio::awaitable<int> shutdown(ShutdownReason reason) override;
  // Waits for the shutdown under way; call only when requested().
  asio::awaitable<int> join();

  bool requested() const { return reason_.has_value(); }
  std::optional<ShutdownReason> reason() const { return reason_; }

 private:
  asio::awaitable<void> run(ShutdownReason reason);
  asio::awaitable<int> perform(ShutdownReason reason);
  asio::awaitable<void> stopEngine();

  ControlExecutor executor_;
  Terminate terminate_;
  Steps steps_;
  std::optional<ShutdownReason> reason_;
  std::optional<int> exitStatus_;
  // Never expires on its own: cancelled when the shutdown has finished, which
  // wakes every request waiting for it.
  asio::steady_timer finished_;
};

}  // namespace zx4
