/*
 * Builds the sentences of the boot's refusals and keeps the case beside the text. A BootInvariant
 * holds a kind and two numbers, and its sentence is made only when description is called.
 * brokenInvariant copies that sentence into the message and stores the invariant as well, so a
 * handler can compare kinds without reading text. The other factories leave the invariant empty.
 */
#include "lifecycle/boot_error.hpp"

namespace zx4 {

// The argument order is the order in the sentence: armed 1 and wanted 2 read "1 of 2 shutdown
// signals armed".
BootInvariant BootInvariant::shutdownSignalsNotArmed(int armed, int wanted) {
  return BootInvariant(Kind::shutdownSignalsNotArmed, armed, wanted);
}

// The restore step raises this when the two counts differ in either direction, with recording
// tracks counted as armed. For 2 armed, 1 recording and 1 announced, the sentence begins "3 tracks
// are armed but boot announced 1".
BootInvariant BootInvariant::tracksArmedWithoutAnnouncement(int armed, int announced) {
  return BootInvariant(Kind::tracksArmedWithoutAnnouncement, armed, announced);
}

std::string BootInvariant::description() const {
  // There is no default branch, so a compiler that checks enum switches can point out a new kind
  // that has no sentence. Only the first two cases use the numbers; for the others both stay 0.
  switch (kind_) {
    case Kind::shutdownSignalsNotArmed:
      return std::to_string(first_) + " of " + std::to_string(second_) +
             " shutdown signals armed — a SIGTERM during bootstrap would kill the process outright";
    case Kind::tracksArmedWithoutAnnouncement:
      return std::to_string(first_) + " tracks are armed but boot announced " + std::to_string(second_) +
             " — tracks were armed silently";
    case Kind::streamRegistryNotRegistered:
      return "bus stream registry not registered on the engine";
    case Kind::saveStateCallbackNotRegistered:
      return "save-state callback not registered on the engine";
    case Kind::selfStopCallbackNotRegistered:
      return "self-stop callback not registered — a device loss would stop the engine silently";
    case Kind::clockAdvisoryCallbackNotRegistered:
      return "clock advisory callback not registered — connected clients would never see the reminder appear";
    case Kind::activityCallbackNotRegistered:
      return "activity callback not registered — the sidebar would freeze on the device and the track counts "
             "of the moment a client connected";
    case Kind::fileCollisionObserverNotRegistered:
      return "file collision observer not registered — a renamed recording would never reach a connected client";
    case Kind::engineNotRunningAfterStart:
      return "auto-start reported success but the engine is not running";
    case Kind::heartbeatNotBeating:
      return "engine is running without a heartbeat — automatic capture would never be written";
    case Kind::sessionSweeperNotRunning:
      return "monitor session sweeper is not running";
    case Kind::ntpSyncNotArmed:
      return "NTP sync is enabled in settings but not armed";
  }
  // Reached only if kind_ holds a value outside the enumerators. Without it the function would
  // then end without returning a string, which is undefined behaviour.
  return {};
}

namespace {

std::string quoted(LifecycleStage stage) { return "'" + std::string(stageText(stage)) + "'"; }

}  // namespace

BootError BootError::outOfOrder(LifecycleStage attempted, LifecycleStage current) {
  return BootError(BootErrorCase::outOfOrder,
                   "bootstrap step " + quoted(attempted) + " ran from stage " + quoted(current));
}

BootError BootError::brokenInvariant(const BootInvariant& invariant) {
  return BootError(BootErrorCase::brokenInvariant, "bootstrap invariant broken: " + invariant.description(),
                   invariant);
}

BootError BootError::abortedByShutdown(LifecycleStage attempted) {
  return BootError(BootErrorCase::abortedByShutdown,
                   "bootstrap step " + quoted(attempted) + " abandoned — an ordered shutdown was already under way");
}

BootError BootError::announcedBeforeSignalsArmed(LifecycleStage current) {
  return BootError(BootErrorCase::announcedBeforeSignalsArmed,
                   "supervision announced from stage " + quoted(current) +
                       " — shutdown signals are armed first, and nothing precedes them");
}

// With no tracks there is nothing to clash, so announceTrackNaming would report distinct names;
// this refusal stops that statement from being made too early.
BootError BootError::announcedBeforeTracksLoaded(LifecycleStage current) {
  return BootError(BootErrorCase::announcedBeforeTracksLoaded,
                   "track naming announced from stage " + quoted(current) +
                       " — a machine with no tracks loaded always looks clean");
}

}  // namespace zx4
