/*
 * Checks the rule that boot goes through its stages one at a time, in order, and stops once a
 * shutdown has begun. BootContract holds the current stage; enter() moves it forward or throws a
 * BootError, and the require methods guard announcements that need a certain stage.
 * OrderedShutdown is shared with the contract, which is how a shutdown reaches the next step. The
 * tests check the error, the stage left behind and the line logged.
 */
#include "lifecycle/boot_contract.hpp"

#include <gtest/gtest.h>

#include "devices/log_capture.hpp"
#include "lifecycle/ordered_shutdown.hpp"
#include "lifecycle/strand_runner.hpp"

namespace zx4 {
namespace {

using Stage = LifecycleStage;

class BootContractTest : public testing::Test {
 protected:
  // Runs the step on the strand to its end, so an error thrown inside it reaches the caller here.
  void enter(Stage stage) { strand_.run(contract_.enter(stage)); }
  // Expects a contract that is still cold. Counting starts at 1 because cold is 0, and it needs
  // the stages to be numbered without gaps in boot order.
  void enterThrough(Stage last) {
    for (int next = 1; next <= static_cast<int>(last); ++next) enter(static_cast<Stage>(next));
  }
  BootError enterFailing(Stage stage) {
    try {
      enter(stage);
    } catch (const BootError& error) {
      return error;
    }
    ADD_FAILURE() << "entering " << stageText(stage) << " should fail";
    return BootError::outOfOrder(stage, stage);
  }

  // The order of these members matters: the shutdown is built from the strand and the contract
  // from the shutdown, and they are destroyed in reverse.
  test::StrandRunner strand_;
  std::vector<int> terminated_;
  // The callback records the exit status instead of ending the process, so the test program can go
  // on after a shutdown.
  OrderedShutdown shutdown_{strand_.control(), [this](int status) { terminated_.push_back(status); }};
  BootContract contract_{shutdown_};
};

TEST_F(BootContractTest, StagesAdvanceOneAtATimeToServicesRunning) {
  EXPECT_EQ(contract_.stage(), Stage::cold);
  enterThrough(Stage::servicesRunning);
  EXPECT_EQ(contract_.stage(), Stage::servicesRunning);
}

// Covers both ways to be out of order: jumping ahead from cold, and entering the current stage a
// second time. The message names the step tried and the stage it was tried from.
TEST_F(BootContractTest, AStepOutOfOrderIsRefusedAndLeavesTheStage) {
  test::LogCapture logs;
  const auto early = enterFailing(Stage::persistenceLoaded);
  EXPECT_STREQ(early.what(), "bootstrap step 'persistenceLoaded' ran from stage 'cold'");
  EXPECT_EQ(logs.value("Bootstrap step ran out of order — refusing to mount a half-built engine", "attempted"),
            "persistenceLoaded");
  enter(Stage::signalsArmed);
  const auto twice = enterFailing(Stage::signalsArmed);
  EXPECT_EQ(twice.kind(), BootErrorCase::outOfOrder);
  EXPECT_STREQ(twice.what(), "bootstrap step 'signalsArmed' ran from stage 'signalsArmed'");
  EXPECT_EQ(contract_.stage(), Stage::signalsArmed);
}

// The error kind tells the caller that boot was cut short by a shutdown and not by a mistake in
// the order of steps.
TEST_F(BootContractTest, AShutdownUnderWayAbandonsTheNextStep) {
  test::LogCapture logs;
  enterThrough(Stage::recordingsRepaired);
  EXPECT_EQ(strand_.run(shutdown_.shutdown(ShutdownReason::quit)), 0);
  const auto abandoned = enterFailing(Stage::clockConfigured);
  EXPECT_EQ(abandoned.kind(), BootErrorCase::abortedByShutdown);
  EXPECT_EQ(contract_.stage(), Stage::recordingsRepaired);
  const auto line = "Bootstrap step abandoned — an ordered shutdown is under way";
  EXPECT_EQ(logs.value(line, "attempted"), "clockConfigured");
  EXPECT_EQ(logs.value(line, "currentStage"), "recordingsRepaired");
}

// fail() logs and returns the error without throwing it, which leaves the throw to the caller.
TEST_F(BootContractTest, FailLogsTheBrokenInvariant) {
  test::LogCapture logs;
  enter(Stage::signalsArmed);
  const auto error = contract_.fail(BootInvariant::tracksArmedWithoutAnnouncement(3, 2));
  // rfind with position 0 can match at the start of the text and nowhere else, so this tests for a
  // prefix.
  EXPECT_EQ(std::string(error.what()).rfind("bootstrap invariant broken: ", 0), 0u);
  EXPECT_EQ(logs.value("Bootstrap invariant broken", "stage"), "signalsArmed");
  EXPECT_EQ(logs.value("Bootstrap invariant broken", "invariant"),
            "3 tracks are armed but boot announced 2 — tracks were armed silently");
}

// The name passed in becomes the start of the logged message. Armed signals are enough for the
// first guard, while the second one holds until persistence has been loaded.
TEST_F(BootContractTest, AnnouncementsNeedTheirStage) {
  test::LogCapture logs;
  EXPECT_THROW(contract_.requireSignalsArmed("Address configuration"), BootError);
  EXPECT_EQ(logs.value("Address configuration announced before the shutdown signals were armed", "currentStage"),
            "cold");
  enter(Stage::signalsArmed);
  EXPECT_NO_THROW(contract_.requireSignalsArmed("Supervision"));
  // Caught by hand because EXPECT_THROW would check the type but not the kind.
  try {
    contract_.requireTracksLoaded();
    FAIL() << "the tracks are not loaded yet";
  } catch (const BootError& error) {
    EXPECT_EQ(error.kind(), BootErrorCase::announcedBeforeTracksLoaded);
  }
  EXPECT_EQ(logs.value("Track naming announced before the tracks were loaded", "currentStage"), "signalsArmed");
  enter(Stage::persistenceLoaded);
  EXPECT_NO_THROW(contract_.requireTracksLoaded());
}

// Stopping may skip the stages that were not reached. The return value is true for the first call
// and false for a repeat, so a caller can tell whether it made the change.
TEST_F(BootContractTest, ServicesStoppedIsSetOnceFromAnyStage) {
  enterThrough(Stage::clockConfigured);
  EXPECT_TRUE(contract_.markServicesStopped());
  EXPECT_EQ(contract_.stage(), Stage::servicesStopped);
  EXPECT_FALSE(contract_.markServicesStopped());
}

}  // namespace
}  // namespace zx4
