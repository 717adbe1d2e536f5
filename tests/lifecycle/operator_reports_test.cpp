// The operator reports of the lifecycle: restart verdict, boot-arm report,
// machine report, supervision and address reports.

#include <gtest/gtest.h>

#include <string>

#include "common/machine_report.hpp"
#include "devices/log_capture.hpp"
#include "engine/restart_verdict.hpp"
#include "engine/status/boot_arm_report.hpp"
#include "platform/address_report.hpp"
#include "platform/supervision_report.hpp"

namespace zx4 {
namespace {

// Shared by the ready rows; after a device loss the sentence about armed tracks is appended to it.
const std::string kReadySentence =
    "Applying this configuration restarts the audio engine process. Monitoring is interrupted for a few seconds.";
const std::string kUnsupervisedSentence =
    "Applying this configuration ends the audio engine process, and no supervisor is there to start it again: the "
    "engine would stay stopped. Start ZX4 under its supervisor (the systemd user unit or scripts/run), then apply.";

struct VerdictCase {
  // Counts only the armed tracks that are not recording: with 1 here and 2 recording, the message
  // says "2 tracks are recording right now (1 more armed)".
  int armed;
  int recording;
  bool supervised;
  const char* word;
  std::string message;
  // Rows that leave this out describe a running engine.
  EngineStanding standing = EngineStanding::running;
};

class RestartVerdictChoice : public testing::TestWithParam<VerdictCase> {};

TEST_P(RestartVerdictChoice, PicksTheCaseAndItsSentence) {
  const auto& c = GetParam();
  const auto verdict = RestartVerdict::choose(c.armed, c.recording, c.supervised, c.standing);
  EXPECT_EQ(verdict.statusWord(), c.word);
  EXPECT_EQ(verdict.message(), c.message);
}

// The rows fix the order of the checks. Recording comes first: 5 armed and 1 recording without a
// supervisor still gives tracksRecording, and so does a recording after a device loss. Armed
// tracks hold back a running engine, or one stopped for another reason, but not one stopped by a
// lost device. That engine can still be refused as unsupervised, as the row with 2 armed tracks
// shows. The rows with one and with several tracks also fix the singular and plural wording.
INSTANTIATE_TEST_SUITE_P(
    Counts, RestartVerdictChoice,
    testing::Values(
        VerdictCase{0, 0, true, "ready", kReadySentence},
        VerdictCase{3, 0, true, "tracksArmed",
                    "3 tracks are armed. Disarm them before applying — ZX4 never disarms a track on your behalf."},
        VerdictCase{1, 0, true, "tracksArmed",
                    "1 track is armed. Disarm it before applying — ZX4 never disarms a track on your behalf."},
        VerdictCase{1, 2, true, "tracksRecording",
                    "2 tracks are recording right now (1 more armed). Applying this configuration would end those "
                    "captures. Stop the recording yourself, then apply."},
        VerdictCase{0, 1, true, "tracksRecording",
                    "1 track is recording right now. Applying this configuration would end that capture. Stop the "
                    "recording yourself, then apply."},
        VerdictCase{5, 1, false, "tracksRecording",
                    "1 track is recording right now (5 more armed). Applying this configuration would end that "
                    "capture. Stop the recording yourself, then apply."},
        VerdictCase{0, 0, false, "unsupervised", kUnsupervisedSentence},
        // Stopped by a lost device, the engine captures nothing and the next
        // boot arms its armed tracks again: they hold no restart back.
        VerdictCase{2, 0, true, "ready", kReadySentence + " 2 tracks are armed and are armed again after the restart.",
                    EngineStanding::stoppedByDeviceLoss},
        VerdictCase{1, 0, true, "ready", kReadySentence + " 1 track is armed and is armed again after the restart.",
                    EngineStanding::stoppedByDeviceLoss},
        VerdictCase{2, 0, false, "unsupervised", kUnsupervisedSentence,
                    EngineStanding::stoppedByDeviceLoss},
        VerdictCase{1, 1, true, "tracksRecording",
                    "1 track is recording right now (1 more armed). Applying this configuration would end that "
                    "capture. Stop the recording yourself, then apply.",
                    EngineStanding::stoppedByDeviceLoss},
        // Stopped for another reason, the engine keeps the rule.
        VerdictCase{1, 0, true, "tracksArmed",
                    "1 track is armed. Disarm it before applying — ZX4 never disarms a track on your behalf.",
                    EngineStanding::stopped}));

// The reason counts only when the engine is not running. A running engine may still carry
// deviceLost from an earlier stop, and that must not loosen the rule for armed tracks.
TEST(EngineStanding, OnlyAStopByALostDeviceIsAStandstillAfterTheLoss) {
  EXPECT_EQ(engineStandingOf(true, EngineStopReason::deviceLost), EngineStanding::running);
  EXPECT_EQ(engineStandingOf(true, EngineStopReason::requested), EngineStanding::running);
  EXPECT_EQ(engineStandingOf(false, EngineStopReason::requested), EngineStanding::stopped);
  EXPECT_EQ(engineStandingOf(false, EngineStopReason::deviceLost), EngineStanding::stoppedByDeviceLoss);
}

// choose(0, 0) passes and choose(2, 0) is refused for its armed tracks, so the arguments left out
// stand for a supervised engine that was not stopped by a device loss. A permitted restart writes
// no log entry at all.
TEST(RestartAdmission, ReadyPassesSilentlyAndRefusalsLogAndThrow) {
  test::LogCapture logs;
  EXPECT_NO_THROW(admitRestart(RestartVerdict::choose(0, 0)));
  EXPECT_TRUE(logs.entries().empty());
  try {
    admitRestart(RestartVerdict::choose(2, 0));
    // Reached only if nothing was thrown; without it, a missing refusal would go unnoticed at this
    // point.
    FAIL() << "a refusal throws";
  } catch (const EngineRestartError& error) {
    EXPECT_EQ(error, EngineRestartError::tracksEngaged(2, 0));
    // The error carries the verdict's own sentence, so whoever catches it can show the operator
    // the same text.
    EXPECT_EQ(std::string(error.what()), RestartVerdict::choose(2, 0).message());
  }
  EXPECT_EQ(logs.value("Restart refused — tracks are engaged", "verdict"), "tracksArmed");
  EXPECT_EQ(logs.value("Restart refused — tracks are engaged", "armedTracks"), "2");
  // No track is engaged here, yet the missing supervisor alone is enough to refuse. This refusal
  // is logged under a message of its own, apart from the one for engaged tracks.
  EXPECT_THROW(admitRestart(RestartVerdict::choose(0, 0, false)), EngineRestartError);
  EXPECT_EQ(logs.value("Restart refused — no supervisor would start the engine again", "verdict"), "unsupervised");
}

struct BootArmCase {
  // Holds the number of tracks armed before the stop, the number armed again, and the outcome, in
  // that order.
  BootArmReport report;
  const char* tone;
  const char* sentence;
};

class BootArmSentence : public testing::TestWithParam<BootArmCase> {};

TEST_P(BootArmSentence, ToneAndSentence) {
  EXPECT_EQ(GetParam().report.tone(), GetParam().tone);
  EXPECT_EQ(GetParam().report.described(), GetParam().sentence);
}

using Outcome = BootArmReport::Outcome;
// The tone does not follow from the outcome alone. Rearmed is "info" when both counts agree, as in
// 2 of 2, and "warning" when some tracks were left behind: 3 before and 2 after leave 3 - 2 = 1
// that stayed idle. Having had nothing to restore is no cause for a warning, while tracks left
// idle by the preference or by a stopped engine are.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, BootArmSentence,
    testing::Values(BootArmCase{{0, 0, Outcome::nothingToRestore}, "info", "no track was armed before the last stop"},
                    BootArmCase{{2, 2, Outcome::rearmed}, "info", "2 tracks re-armed at boot"},
                    BootArmCase{{1, 1, Outcome::rearmed}, "info", "1 track re-armed at boot"},
                    BootArmCase{{3, 2, Outcome::rearmed}, "warning",
                                "2 of 3 tracks re-armed at boot — 1 could not be prepared and stayed idle"},
                    BootArmCase{{1, 0, Outcome::leftIdlePreferenceDisabled}, "warning",
                                "1 track were armed before the last stop and are now idle — auto-arm at boot is off"},
                    BootArmCase{{4, 0, Outcome::leftIdleEngineStopped}, "warning",
                                "4 tracks were armed before the last stop and are now idle — the engine is not "
                                "running"}));

// Each outcome has to come back from its own text, so a new one needs its text in both directions
// and a place in this list. A text that matches none, here one with a capital letter, gives
// nullopt instead of some default outcome.
TEST(BootArmReport, OutcomeTextsRoundTrip) {
  for (const auto outcome : {Outcome::nothingToRestore, Outcome::rearmed, Outcome::leftIdlePreferenceDisabled,
                             Outcome::leftIdleEngineStopped}) {
    EXPECT_EQ(bootArmOutcomeFromText(bootArmOutcomeText(outcome)), outcome);
  }
  EXPECT_EQ(bootArmOutcomeFromText("Rearmed"), std::nullopt);
}

// The first argument is the condition of the service, the second that of the pending change, and
// the list keeps this order. An absent one is left out without leaving a gap, so two absent ones
// give an empty list.
TEST(MachineReport, ServiceConditionComesBeforeTheChange) {
  const MachineCondition withheld{"tls:withheld", "TLS", MachineCondition::Tone::warning, "No certificate."};
  const MachineCondition pending{"tls:pending:pair", "TLS", MachineCondition::Tone::warning, "Restart."};
  EXPECT_TRUE(MachineReport::assemble(std::nullopt, std::nullopt).conditions.empty());
  EXPECT_EQ(MachineReport::assemble(withheld, pending).conditions, (std::vector{withheld, pending}));
  EXPECT_EQ(MachineReport::assemble(std::nullopt, pending).conditions, std::vector{pending});
}

// The log message is made of the title and the sentence, and the tone gives the level. The
// caller's metadata is kept, but its own "condition" entry must not hide the key: "tls:withheld"
// has to win over "stale", or the log could not be matched to the condition.
TEST(MachineReport, AnnounceLogsTheKeyAsCondition) {
  test::LogCapture logs;
  MachineCondition{"tls:withheld", "TLS", MachineCondition::Tone::warning, "No certificate."}.announce(
      {{"mode", "auto"}, {"condition", "stale"}});
  const auto entry = logs.find("TLS: No certificate.");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->level, "warning");
  EXPECT_EQ(logs.value("TLS: No certificate.", "condition"), "tls:withheld");
  EXPECT_EQ(logs.value("TLS: No certificate.", "mode"), "auto");
}

// The first observed value is the systemd unit, the second the mark of the supervise script. Each
// has to match exactly: another unit does not count, and neither does a mark such as "yes". A
// wrong "supervised" here would matter, as the restart verdict relies on that answer to promise
// that the engine comes back.
TEST(SupervisionReport, OnlyTheZx4UnitOrTheSuperviseScriptSupervises) {
  using Observed = SupervisionReport::Observed;
  struct Case {
    Observed observed;
    bool supervised;
    std::string supervisor;
    // Only the end of the detail is compared, so its opening words can change without touching
    // these rows.
    std::string detailEnd;
  };
  // Starts with the bracket that closes the supervisor's name in the detail, which is why the rows
  // put the name directly before it.
  const std::string readsStatus = ") reads this process's exit status: an ordered exit is read, and a restart brings "
                                  "the engine back.";
  const std::string byHand =
      "start ZX4 with scripts/run. This process was started outside a supervisor — by hand, or by another program.";
  const std::vector<Case> cases{
      {{"zx4.service", std::nullopt}, true, "systemd unit zx4.service", "systemd unit zx4.service" + readsStatus},
      {{std::nullopt, "scripts/supervise"}, true, "scripts/supervise", "(scripts/supervise" + readsStatus},
      {{"other.service", std::nullopt}, false, "none",
       "This process runs as the systemd unit \"other.service\", which is not zx4.service."},
      {{std::nullopt, std::nullopt}, false, "none", byHand},
      {{std::nullopt, ""}, false, "none", byHand},
      {{std::nullopt, "yes"}, false, "none", byHand},
  };
  for (const auto& c : cases) {
    const auto report = SupervisionReport::from(c.observed);
    EXPECT_EQ(report.supervised(), c.supervised) << c.supervisor;
    EXPECT_EQ(report.supervisor(), c.supervisor);
    EXPECT_TRUE(report.detail().ends_with(c.detailEnd)) << report.detail();
    // The advice to install the supervisor is looked for only where none was found.
    if (!c.supervised) {
      EXPECT_NE(report.detail().find("Install the supervisor: packaging/zx4.service"), std::string::npos);
    }
  }
}

TEST(SupervisionReport, TheServiceUnitIsTheLastNameOfTheUnifiedGroup) {
  struct Case {
    std::string groups;
    std::optional<std::string> unit;
  };
  const std::vector<Case> cases{
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/zx4.service\n", "zx4.service"},
      {"0::/system.slice/zx4.service\n", "zx4.service"},
      {"1:name=systemd:/ignored.service\n0::/system.slice/other.service", "other.service"},
      {"0::/user.slice/user-1000.slice/session-2.scope\n", std::nullopt},
      {"0::/\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SupervisionReport::serviceUnitOf(c.groups), c.unit) << c.groups;
}

// Classifying is case-sensitive: "DHCP" is known while "dhcp" falls to other. INFORM counts as
// manual and also takes the label "Manual", so its own word is not shown. A method of the other
// kind keeps its text as the label, as BOOTP does, and an absent one reads "unclassified".
TEST(AddressReport, ClassifiesExactlyAndLabels) {
  using Method = AddressReport::Method;
  EXPECT_EQ(AddressReport::classify("DHCP"), Method::dhcp);
  EXPECT_EQ(AddressReport::classify("Manual"), Method::manual);
  EXPECT_EQ(AddressReport::classify("INFORM"), Method::manual);
  EXPECT_EQ(AddressReport::classify("dhcp"), Method::other);
  EXPECT_EQ(AddressReport::classify(std::nullopt), Method::other);
  EXPECT_EQ(AddressReport::fromConfigMethod("INFORM").label(), "Manual");
  EXPECT_EQ(AddressReport::fromConfigMethod("BOOTP").label(), "BOOTP");
  EXPECT_EQ(AddressReport::fromConfigMethod(std::nullopt).label(), "unclassified");
  EXPECT_EQ(AddressReport::fromConfigMethod("").label(), "unclassified");
}

}  // namespace
}  // namespace zx4
