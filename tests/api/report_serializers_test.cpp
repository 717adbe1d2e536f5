/*
 * Pins the JSON text of the live reports, above all the values worked out from a few stored
 * fields: counts, flags, tones and English sentences. Each case builds a report directly, hands it
 * to its JSONSerializer function and compares either the whole text or the fragments that matter.
 * Where a long sentence is not the point, the expectation takes it from the report itself.
 */
#include "api/live/report_serializers.hpp"

#include <gtest/gtest.h>

namespace zx4 {
namespace {

struct BootArmCase {
  BootArmReport report;
  const char* json;
};

class BootArmReportJSON : public testing::TestWithParam<BootArmCase> {};

TEST_P(BootArmReportJSON, CarriesEveryDerivedValue) {
  EXPECT_EQ(JSONSerializer::serializeBootArmReport(GetParam().report), GetParam().json);
}

using Outcome = BootArmReport::Outcome;
// The idle count is the armed tracks less the re-armed ones: 3 - 2 leaves 1. In the last row 1 - 3
// must stop at 0 instead of going negative or wrapping. That row also shows that "track" or
// "tracks" follows the previously armed count, and that the tone is still a warning with nothing
// left idle.
INSTANTIATE_TEST_SUITE_P(
    Reports, BootArmReportJSON,
    testing::Values(
        BootArmCase{{0, 0, Outcome::nothingToRestore},
                    R"({"announces":false,"previouslyArmed":0,"rearmed":0,"leftIdle":0,"outcome":"nothingToRestore",)"
                    R"("tone":"info","described":"no track was armed before the last stop"})"},
        BootArmCase{{3, 2, Outcome::rearmed},
                    R"({"announces":true,"previouslyArmed":3,"rearmed":2,"leftIdle":1,"outcome":"rearmed",)"
                    R"("tone":"warning","described":"2 of 3 tracks re-armed at boot — 1 could not be prepared and )"
                    R"(stayed idle"})"},
        BootArmCase{{1, 3, Outcome::rearmed},
                    R"({"announces":true,"previouslyArmed":1,"rearmed":3,"leftIdle":0,"outcome":"rearmed",)"
                    R"("tone":"warning","described":"3 of 1 track re-armed at boot — 0 could not be prepared and )"
                    R"(stayed idle"})"}));

TEST(ReportSerializers, MachineReportListsConditionsInOrder) {
  EXPECT_EQ(JSONSerializer::serializeMachineReport({}), R"({"conditions":[]})");
  // Conditions keep the order they were given in, and the quotes in the first description must
  // come out escaped.
  MachineReport report{{{"tls:withheld", "TLS", MachineCondition::Tone::warning, "No \"cert\""},
                        {"k", "T", MachineCondition::Tone::info, "d"}}};
  EXPECT_EQ(JSONSerializer::serializeMachineReport(report),
            R"({"conditions":[{"key":"tls:withheld","title":"TLS","tone":"warning","described":"No \"cert\""},)"
            R"({"key":"k","title":"T","tone":"info","described":"d"}]})");
}

TEST(ReportSerializers, SupervisionReportStatesAndDetails) {
  const auto supervised = SupervisionReport::from({"zx4.service", std::nullopt});
  // The detail is spliced in unescaped, so this comparison holds only while the supervised
  // sentence contains no character that JSON escapes.
  EXPECT_EQ(JSONSerializer::serializeSupervisionReport(supervised),
            R"({"state":"supervised","described":"supervised","detail":")" + supervised.detail() + "\"}");
  const auto other = SupervisionReport::from({"other.service", std::nullopt});
  EXPECT_NE(JSONSerializer::serializeSupervisionReport(other).find(
                R"({"state":"unsupervised","described":"not supervised","detail":")"),
            std::string::npos);
  // The sentence puts the unit name in quotes, which must appear as \" in the JSON, so it is
  // matched as a raw fragment.
  EXPECT_NE(JSONSerializer::serializeSupervisionReport(other).find(R"(unit \"other.service\", which is not)"),
            std::string::npos);
}

TEST(ReportSerializers, FileCollisionReportAnnouncesFromOne) {
  EXPECT_EQ(JSONSerializer::serializeFileCollisionReport({}),
            R"({"announces":false,"total":0,"described":"no recording file had to be renamed"})");
  // The total is stored apart from the collision: 2 are counted although one is held.
  FileCollisionReport report{2, FileCollisionReport::Collision{3, "a.wav", "a_1.wav"}};
  const auto text = JSONSerializer::serializeFileCollisionReport(report);
  // rfind from position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(text.rfind(R"({"announces":true,"total":2,"described":"2 recording files)", 0), 0u) << text;
}

TEST(ReportSerializers, TrackNamingReportWithAndWithoutClashes) {
  TrackNamingReport clean;
  clean.pattern = "{location}.{ext}";
  EXPECT_EQ(JSONSerializer::serializeTrackNamingReport(clean),
            R"({"announces":false,"pattern":"{location}.{ext}","trackIds":[],"clashes":[],)"
            R"("described":"every track writes a distinct file name","gesture":""})");

  TrackNamingReport clashing = clean;
  clashing.clashes = {{"Aud.wav", {{3, "Kitchen"}, {5, "Hall"}}}};
  const auto text = JSONSerializer::serializeTrackNamingReport(clashing);
  // The flat trackIds list is gathered from the tracks inside the clashes. The x delimiter is
  // needed because the text contains a parenthesis followed by a quote, which would end a plain
  // raw string.
  EXPECT_NE(text.find(R"x("trackIds":[3,5],"clashes":[{"filename":"Aud.wav","tracks":[{"trackId":3,)x"
                      R"x("described":"track 3 ('Kitchen')"},{"trackId":5,"described":"track 5 ('Hall')"}],)x"
                      R"x("described":"2 tracks would all write 'Aud.wav'"}],)x"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.rfind(R"({"announces":true,)", 0), 0u);
}

TEST(ReportSerializers, ActivityReportDescribesTheStandingAndTheTracks) {
  using Standing = ActivityReport::Device::Standing;
  // The counts are idle, armed and recording, in that order. Three armed tracks with none
  // recording make the state "standby".
  ActivityReport report{{Standing::missing, "Box"}, {2, 3, 0}};
  EXPECT_EQ(JSONSerializer::serializeActivityReport(report),
            R"({"device":{"standing":"missing","described":"missing: Box","detail":")" + report.device.detail() +
                R"("},"tracks":{"state":"standby","described":"2 idle · 3 armed · 0 rec","detail":"Every track on )"
                R"(this machine, whatever the screen shows — a filtered view never hides a capture in progress."}})");
  // An unset device ignores its name, so "ignored" must not reach the description. One recording
  // track is enough to turn the state to "capturing", even with three still armed.
  report.device = {Standing::unset, "ignored"};
  report.tracks.recording = 1;
  const auto text = JSONSerializer::serializeActivityReport(report);
  EXPECT_NE(text.find(R"("described":"none configured")"), std::string::npos);
  EXPECT_NE(text.find(R"("state":"capturing")"), std::string::npos);
}

}  // namespace
}  // namespace zx4
