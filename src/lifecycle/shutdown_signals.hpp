#pragma once
// The shutdown signals: SIGTERM and SIGINT ask for an ordered shutdown with
// reason quit, SIGHUP with reason restart. A signal only asks; a second one
// joins the shutdown under way and never changes its exit status. SIGHUP is
// a restart request like the one the API takes: when no supervisor would
// start the process again it is refused with the same sentence, logged, and
// the process keeps running.

#include <memory>
#include <vector>

#include "common/process/shutdown_reason.hpp"
#include "common/runtime/runtime.hpp"
#include "platform/supervision_report.hpp"
#include "platform/signal_source.hpp"

namespace zx4 {

class OrderedShutdown;

class ShutdownSignals {
 public:
  struct Row {
    int signalNumber;
    ShutdownReason reason;
  };
  // Installed in this order.
  static const std::vector<Row>& table();

  explicit ShutdownSignals(ControlExecutor executor) : executor_(executor) {}

  // Arms one source per row of the table and logs it; a second call does
  // nothing. A delivery after `shutdown` is gone is ignored. `supervision`
  // decides whether a restart may be asked for.
  void install(std::weak_ptr<OrderedShutdown> shutdown, const SupervisionReport& supervision);
  std::size_t armedCount() const { return sources_.size(); }

 private:
  ControlExecutor executor_;
  std::vector<std::unique_ptr<platform::SignalSource>> sources_;
};

}  // namespace zx4
