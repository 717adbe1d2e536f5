#pragma once
// The boot contract: the stage gate every stage-changing boot step passes
// first, the logging of a broken post-condition, and the order checks of the
// announcements. A step called out of order, or after an ordered shutdown
// was asked for, never runs its work.
//
// Everything here runs on the control strand.

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "lifecycle/boot_error.hpp"
#include "lifecycle/lifecycle_stage.hpp"

namespace zx4 {

class OrderedShutdown;

class BootContract {
 public:
  explicit BootContract(OrderedShutdown& shutdown) : shutdown_(shutdown) {}

  LifecycleStage stage() const { return stage_; }

  // Moves to `next` when it is the stage after the current one; throws
  // outOfOrder otherwise. When a shutdown is under way it waits for it and
  // throws abortedByShutdown (the process normally ends first).
  boost::asio::awaitable<void> enter(LifecycleStage next);

  // Logs the broken post-condition and returns the error the step throws.
  BootError fail(const BootInvariant& invariant) const;

  // The guard of the supervision and address announcements (`what` is
  // "Supervision" or "Address configuration").
  void requireSignalsArmed(std::string_view what) const;
  // The guard of the track-naming announcement.
  void requireTracksLoaded() const;

  // Sets servicesStopped from any stage; false when it already was.
  bool markServicesStopped();

 private:
  OrderedShutdown& shutdown_;
  LifecycleStage stage_ = LifecycleStage::cold;
};

}  // namespace zx4
