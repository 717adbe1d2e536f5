/*
 * Checks when the engine may start, when its configuration may be written, and what the errors say
 * on a refusal. A table of states goes through both decisions, then single tests pin down the
 * error's kind or equality and its exact text. The last test does the same for the errors of
 * renumbering tracks.
 */
#include <gtest/gtest.h>

#include "engine/engine_configuration_contract.hpp"
#include "engine/track_renumber_error.hpp"

namespace zx4 {
namespace {

// The state lists the running flag, then the armed and the recording track counts.
struct AdmissionCase {
  EngineConfigurationState state;
  bool startAdmitted;
  bool writeAdmitted;
};

class AdmissionTest : public testing::TestWithParam<AdmissionCase> {};

TEST_P(AdmissionTest, DecidesByRunningFlagAndEngagedTracks) {
  const auto& row = GetParam();
  if (row.startAdmitted) {
    EXPECT_NO_THROW(EngineConfigurationContract::admitStart(row.state));
  } else {
    EXPECT_THROW(EngineConfigurationContract::admitStart(row.state), EngineConfigurationError);
  }
  if (row.writeAdmitted) {
    EXPECT_NO_THROW(EngineConfigurationContract::admitConfigurationWrite(row.state));
  } else {
    EXPECT_THROW(EngineConfigurationContract::admitConfigurationWrite(row.state),
                 EngineConfigurationError);
  }
}

// A start is refused by the running flag alone. A write is refused when the engine runs and either
// count is above zero: the first row passes with 2 and 1 because it is stopped, the last fails on
// one recording track.
INSTANTIATE_TEST_SUITE_P(States, AdmissionTest,
                         testing::Values(AdmissionCase{{false, 2, 1}, true, true},
                                         AdmissionCase{{true, 0, 0}, false, true},
                                         AdmissionCase{{true, 2, 0}, false, false},
                                         AdmissionCase{{true, 0, 1}, false, false}));

TEST(AdmissionTest, RefusedWriteCarriesTheCountsInItsSentence) {
  try {
    EngineConfigurationContract::admitConfigurationWrite({true, 2, 0});
    FAIL();
  } catch (const EngineConfigurationError& error) {
    EXPECT_EQ(error, EngineConfigurationError::tracksEngagedWhileRunning(2, 0));
    // The three escaped bytes are a dash in UTF-8. The space after them matters: without it, the d
    // of the next word would be read as another hex digit.
    EXPECT_STREQ(error.what(),
                 "Cannot change the audio configuration while the engine is running with 2 armed "
                 "and 0 recording track(s) \xE2\x80\x94 disarm them first");
  }
}

TEST(AdmissionTest, RefusedStartNamesTheWantedConfiguration) {
  try {
    EngineConfigurationContract::admitStart({true, 0, 0});
    FAIL();
  } catch (const EngineConfigurationError& error) {
    EXPECT_EQ(error.kind(), EngineConfigurationErrorCase::engineAlreadyRunning);
    EXPECT_STREQ(error.what(),
                 "Engine is already running \xE2\x80\x94 starting it again is refused (changing "
                 "devices means writing the wanted configuration, then restarting the process)");
  }
}

TEST(TrackRenumberErrorTest, SentencesAndEquality) {
  EXPECT_STREQ(TrackRenumberError::unknownTracks({5, 9}).what(),
               "No such track: 5, 9. Nothing was renumbered.");
  EXPECT_STREQ(TrackRenumberError::noTracksGiven().what(),
               "No track was given to renumber. Send the tracks the announcement listed.");
  EXPECT_EQ(TrackRenumberError::unknownTracks({5}), TrackRenumberError::unknownTracks({5}));
  // The same kind of error with other track numbers is not equal, so the comparison covers the
  // tracks.
  EXPECT_FALSE(TrackRenumberError::unknownTracks({5}) == TrackRenumberError::unknownTracks({6}));
}

}  // namespace
}  // namespace zx4
