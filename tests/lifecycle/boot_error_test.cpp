/*
 * Pins the exact wording that BootInvariant and BootError give the operator, and the exit statuses
 * of the shutdown reasons. No boot runs here: each test builds a value and compares its text or
 * number. The invariant sentences are table-driven, and one parameterized test checks each row
 * twice, bare through description() and with the prefix that BootError puts before it in what().
 * The errors about the order of stages are built directly, because each takes the stages it
 * quotes.
 */
#include "lifecycle/boot_error.hpp"

#include <gtest/gtest.h>

#include "common/process/shutdown_reason.hpp"

namespace zx4 {
namespace {

using Kind = BootInvariant::Kind;

struct InvariantCase {
  BootInvariant invariant;
  const char* sentence;
  // GoogleTest finds this friend through argument-dependent lookup when it prints a parameter, so
  // a failure shows the sentence instead of the raw bytes of the struct.
  friend void PrintTo(const InvariantCase& c, std::ostream* out) { *out << c.sentence; }
};

class BootInvariantSentence : public testing::TestWithParam<InvariantCase> {};

TEST_P(BootInvariantSentence, IsTheOperatorsSentence) {
  EXPECT_EQ(GetParam().invariant.description(), GetParam().sentence);
  EXPECT_EQ(std::string(BootError::brokenInvariant(GetParam().invariant).what()),
            std::string("bootstrap invariant broken: ") + GetParam().sentence);
}

// The two rows with numbers use unequal counts so that swapped arguments fail: (2, 3) must read "2
// of 3", and (3, 2) must read 3 armed against 2 announced. The other rows need only their kind.
INSTANTIATE_TEST_SUITE_P(
    Invariants, BootInvariantSentence,
    testing::Values(
        InvariantCase{BootInvariant::shutdownSignalsNotArmed(2, 3),
                      "2 of 3 shutdown signals armed — a SIGTERM during bootstrap would kill the process outright"},
        InvariantCase{BootInvariant::tracksArmedWithoutAnnouncement(3, 2),
                      "3 tracks are armed but boot announced 2 — tracks were armed silently"},
        InvariantCase{BootInvariant(Kind::streamRegistryNotRegistered),
                      "bus stream registry not registered on the engine"},
        InvariantCase{BootInvariant(Kind::saveStateCallbackNotRegistered),
                      "save-state callback not registered on the engine"},
        InvariantCase{BootInvariant(Kind::selfStopCallbackNotRegistered),
                      "self-stop callback not registered — a device loss would stop the engine silently"},
        InvariantCase{BootInvariant(Kind::clockAdvisoryCallbackNotRegistered),
                      "clock advisory callback not registered — connected clients would never see the reminder "
                      "appear"},
        InvariantCase{BootInvariant(Kind::activityCallbackNotRegistered),
                      "activity callback not registered — the sidebar would freeze on the device and the track "
                      "counts of the moment a client connected"},
        InvariantCase{BootInvariant(Kind::fileCollisionObserverNotRegistered),
                      "file collision observer not registered — a renamed recording would never reach a connected "
                      "client"},
        InvariantCase{BootInvariant(Kind::engineNotRunningAfterStart),
                      "auto-start reported success but the engine is not running"},
        InvariantCase{BootInvariant(Kind::heartbeatNotBeating),
                      "engine is running without a heartbeat — automatic capture would never be written"},
        InvariantCase{BootInvariant(Kind::sessionSweeperNotRunning), "monitor session sweeper is not running"},
        InvariantCase{BootInvariant(Kind::ntpSyncNotArmed), "NTP sync is enabled in settings but not armed"}));

TEST(BootError, SentencesNameTheStagesByTheirCase) {
  using Stage = LifecycleStage;
  // The first stage is the one the step leads to, the second the one it ran from. Both sides are
  // character pointers, so EXPECT_STREQ compares the text where EXPECT_EQ would compare addresses.
  EXPECT_STREQ(BootError::outOfOrder(Stage::persistenceLoaded, Stage::cold).what(),
               "bootstrap step 'persistenceLoaded' ran from stage 'cold'");
  EXPECT_STREQ(BootError::abortedByShutdown(Stage::clockConfigured).what(),
               "bootstrap step 'clockConfigured' abandoned — an ordered shutdown was already under way");
  EXPECT_STREQ(BootError::announcedBeforeSignalsArmed(Stage::cold).what(),
               "supervision announced from stage 'cold' — shutdown signals are armed first, and nothing precedes "
               "them");
  EXPECT_STREQ(BootError::announcedBeforeTracksLoaded(Stage::signalsArmed).what(),
               "track naming announced from stage 'signalsArmed' — a machine with no tracks loaded always looks "
               "clean");
  // The error carries the invariant as a value, so a catcher can tell which one broke without
  // parsing the sentence.
  EXPECT_EQ(BootError::brokenInvariant(BootInvariant(Kind::ntpSyncNotArmed)).invariant(),
            BootInvariant(Kind::ntpSyncNotArmed));
}

TEST(ShutdownReason, ExitStatusesTheSupervisorReads) {
  // The three statuses must stay distinct, since the number is how a supervisor tells a wanted
  // restart (75) from a plain end (0) or a failure (1).
  EXPECT_EQ(exitStatus(ShutdownReason::quit), 0);
  EXPECT_EQ(exitStatus(ShutdownReason::restart), 75);
  EXPECT_EQ(exitStatus(ShutdownReason::failure), 1);
  EXPECT_EQ(shutdownReasonText(ShutdownReason::restart), "restart");
  // The text is the enumerator's own spelling, as in the stage names quoted by the sentences
  // above.
  EXPECT_EQ(stageText(LifecycleStage::servicesStopped), "servicesStopped");
}

}  // namespace
}  // namespace zx4
