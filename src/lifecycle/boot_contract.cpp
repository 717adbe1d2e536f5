/*
 * Guards the order of the boot with one stage value. A step awaits enter before its work, and the
 * stage moves at that moment, so it names the step begun last, even when that step then fails. The
 * announcement checks read the stage without changing it, while markServicesStopped sets it
 * directly, outside the one-by-one order. Each refusal is logged before its error is thrown.
 */
#include "lifecycle/boot_contract.hpp"

#include "common/logging/log.hpp"
#include "lifecycle/ordered_shutdown.hpp"

namespace zx4 {
namespace {

void logAbandoned(LifecycleStage attempted, LifecycleStage current) {
  Log::server().warning("Bootstrap step abandoned — an ordered shutdown is under way",
                        {{"attempted", stageText(attempted)}, {"currentStage", stageText(current)}});
}

void logOutOfOrder(LifecycleStage attempted, LifecycleStage current) {
  Log::server().error("Bootstrap step ran out of order — refusing to mount a half-built engine",
                      {{"attempted", stageText(attempted)}, {"currentStage", stageText(current)}});
}

}  // namespace

boost::asio::awaitable<void> BootContract::enter(LifecycleStage next) {
  // Tested before the order, so a shutdown also stops a step whose turn it is, and the stage stays
  // as it was. The throw after the wait keeps the step's work from running if the join returns.
  if (shutdown_.requested()) {
    logAbandoned(next, stage_);
    co_await shutdown_.join();
    throw BootError::abortedByShutdown(next);
  }
  // Relies on the enumerators being numbered one by one in boot order. From stage 2 only 3 passes;
  // 2 again or a jump to 4 is refused.
  if (static_cast<int>(next) == static_cast<int>(stage_) + 1) {
    stage_ = next;
    co_return;
  }
  logOutOfOrder(next, stage_);
  throw BootError::outOfOrder(next, stage_);
}

// Returns the error instead of throwing it, so the step must write the throw itself; a bare call
// would only log.
BootError BootContract::fail(const BootInvariant& invariant) const {
  Log::server().error("Bootstrap invariant broken",
                      {{"stage", stageText(stage_)}, {"invariant", invariant.description()}});
  return BootError::brokenInvariant(invariant);
}

void BootContract::requireSignalsArmed(std::string_view what) const {
  if (stage_ != LifecycleStage::cold) return;
  Log::server().error(std::string(what) + " announced before the shutdown signals were armed",
                      {{"currentStage", stageText(stage_)}});
  throw BootError::announcedBeforeSignalsArmed(stage_);
}

void BootContract::requireTracksLoaded() const {
  if (stage_ != LifecycleStage::cold && stage_ != LifecycleStage::signalsArmed) return;
  Log::server().error("Track naming announced before the tracks were loaded", {{"currentStage", stageText(stage_)}});
  throw BootError::announcedBeforeTracksLoaded(stage_);
}

bool BootContract::markServicesStopped() {
  if (stage_ == LifecycleStage::servicesStopped) return false;
  stage_ = LifecycleStage::servicesStopped;
  return true;
}

}  // namespace zx4
