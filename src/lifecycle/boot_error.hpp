#pragma once
// The boot contract's refusals: a step out of order, a broken post-condition,
// a step abandoned for a shutdown under way, or an announcement made too
// early. Each carries the sentence the operator sees when the process exits 1.

#include <optional>
#include <string>

#include "common/typed_error.hpp"
#include "lifecycle/lifecycle_stage.hpp"

namespace zx4 {

// One of the twelve post-conditions of the boot steps, with its sentence.
class BootInvariant {
 public:
  enum class Kind {
    shutdownSignalsNotArmed,
    tracksArmedWithoutAnnouncement,
    streamRegistryNotRegistered,
    saveStateCallbackNotRegistered,
    selfStopCallbackNotRegistered,
    clockAdvisoryCallbackNotRegistered,
    activityCallbackNotRegistered,
    fileCollisionObserverNotRegistered,
    engineNotRunningAfterStart,
    heartbeatNotBeating,
    sessionSweeperNotRunning,
    ntpSyncNotArmed,
  };

  static BootInvariant shutdownSignalsNotArmed(int armed, int wanted);
  static BootInvariant tracksArmedWithoutAnnouncement(int armed, int announced);
  // The cases without numbers.
  explicit BootInvariant(Kind kind) : kind_(kind) {}

  Kind kind() const { return kind_; }
  std::string description() const;

  friend bool operator==(const BootInvariant&, const BootInvariant&) = default;

 private:
  BootInvariant(Kind kind, int first, int second) : kind_(kind), first_(first), second_(second) {}

  Kind kind_;
  int first_ = 0;
  int second_ = 0;
};

enum class BootErrorCase {
  outOfOrder,
  brokenInvariant,
  abortedByShutdown,
  announcedBeforeSignalsArmed,
  announcedBeforeTracksLoaded,
};

class BootError : public TypedError<BootErrorCase> {
 public:
  static BootError outOfOrder(LifecycleStage attempted, LifecycleStage current);
  static BootError brokenInvariant(const BootInvariant& invariant);
  static BootError abortedByShutdown(LifecycleStage attempted);
  static BootError announcedBeforeSignalsArmed(LifecycleStage current);
  static BootError announcedBeforeTracksLoaded(LifecycleStage current);

  // The broken post-condition, for brokenInvariant.
  const std::optional<BootInvariant>& invariant() const { return invariant_; }

 private:
  BootError(BootErrorCase kind, const std::string& message, std::optional<BootInvariant> invariant = {})
      : TypedError(kind, message), invariant_(std::move(invariant)) {}

  std::optional<BootInvariant> invariant_;
};

}  // namespace zx4
