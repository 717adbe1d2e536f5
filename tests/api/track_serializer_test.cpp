/*
 * Covers the JSON written for tracks, track lists, command results and meter readings, and the
 * decoding of a renumber request in the other direction. Single tracks are compared as whole texts
 * first; later cases reuse the same sample track and look just at the part that changes. The
 * request cases form a table in which each body is paired with the ids it must yield, or with
 * nothing when decoding must fail.
 */
#include "api/serializers/track_serializer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "api/tracks/track_renumber_request.hpp"

namespace zx4 {
namespace {

// Leaves threshold, gain and state at the struct's defaults, which the exact text in the first
// test then pins as -40.0, 0.0 and 0.
Track defaultTrack3() {
  Track track;
  track.id = 3;
  track.location = "Aud";
  track.sublocation = "03";
  track.language = "FR";
  return track;
}

TEST(TrackSerializer, WritesTheTenMembersInOrder) {
  EXPECT_EQ(JSONSerializer::serializeTrack(defaultTrack3()),
            R"({"id":3,"location":"Aud","sublocation":"03","language":"FR","customName":null,)"
            R"("threshold":-40.0,"gain":0.0,"trackState":0,"hwInputLabelId":null,)"
            R"("secondaryRecordingEnabled":false})");
}

TEST(TrackSerializer, AbsentOptionalsAreNullAndTextsAreEscaped) {
  Track track;
  track.id = 12;
  track.location = "A\\\"B";
  track.language = "EN";
  track.customName = "Line\nTwo";
  track.threshold = -6.5f;
  // The member inputGain is written under the shorter key "gain".
  track.inputGain = 3.0f;
  track.trackState = 2;
  // Parsed from lower case but expected in upper case, so clients that compare ids as text see one
  // spelling.
  track.hwInputLabelId = UUID::parse("0a1b2c3d-0000-4000-8000-00000000abcd");
  track.secondaryRecordingEnabled = true;
  EXPECT_EQ(JSONSerializer::serializeTrack(track),
            R"({"id":12,"location":"A\\\"B","sublocation":null,"language":"EN","customName":"Line\nTwo",)"
            R"("threshold":-6.5,"gain":3.0,"trackState":2,"hwInputLabelId":"0A1B2C3D-0000-4000-8000-00000000ABCD",)"
            R"("secondaryRecordingEnabled":true})");
}

// A missing input and a recording failure follow the ten members, and only
// while they hold.
TEST(TrackSerializer, InputAndFailureFollowOnlyWhileTheyHold) {
  auto track = defaultTrack3();
  track.hwInputMissing = true;
  track.recordingError = "Cannot create the recording folder /a\"b: Not a directory";
  // ends_with proves that both extra members come last. The exact text in the first test shows
  // that they are left out altogether, not written as null or false, when they do not apply.
  EXPECT_TRUE(JSONSerializer::serializeTrack(track).ends_with(
      R"("secondaryRecordingEnabled":false,"hwInputMissing":true,)"
      R"("recordingError":"Cannot create the recording folder /a\"b: Not a directory"})"))
      << JSONSerializer::serializeTrack(track);
}

TEST(TrackSerializer, NonFiniteThresholdStaysValidJSON) {
  auto track = defaultTrack3();
  // JSON has no infinity; printing it as a number would make the whole document unreadable, so
  // null takes its place.
  track.threshold = std::numeric_limits<float>::infinity();
  EXPECT_NE(JSONSerializer::serializeTrack(track).find(R"("threshold":null)"), std::string::npos);
}

TEST(TrackSerializer, ListCountsWhatItWritesAndPassesTheActiveCount) {
  // "count" comes from the list's size, while "activeCount" is passed through unchecked, here 4
  // beside an empty list.
  EXPECT_EQ(JSONSerializer::serializeTracks({}, 4), R"({"tracks":[],"count":0,"activeCount":4})");
  const auto text = JSONSerializer::serializeTracks({defaultTrack3(), defaultTrack3()}, 1);
  // The 17 characters cover the opening of the list up to the first track's id.
  EXPECT_EQ(text.substr(0, 17), R"({"tracks":[{"id":)");
  EXPECT_NE(text.find(R"(},{"id":3)"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"(}],"count":2,"activeCount":1})")) << text;
}

TEST(TrackSerializer, ResultWritesTrackAndErrorOnlyWhenGiven) {
  // An absent track or error leaves its key out, unlike a track's optional members, which are
  // written as null.
  EXPECT_EQ(JSONSerializer::serializeTrackResult(false, std::nullopt, "max_tracks_reached"),
            R"({"success":false,"error":"max_tracks_reached"})");
  EXPECT_EQ(JSONSerializer::serializeTrackResult(true), R"({"success":true})");
  EXPECT_EQ(JSONSerializer::serializeTrackResult(true, defaultTrack3()),
            R"({"success":true,"track":)" + JSONSerializer::serializeTrack(defaultTrack3()) + "}");
}

TEST(TrackSerializer, MeterWritesSilenceAsMinus100AndKeepsFiniteLevels) {
  // Both negative infinity and NaN are replaced by -100.0.
  EXPECT_EQ(JSONSerializer::serializeTrackMetering(5, -INFINITY, NAN, false),
            R"({"trackId":5,"peakDB":-100.0,"rmsDB":-100.0,"recording":false})");
  // -120.5 lies below that replacement value and is still kept, so the writer substitutes
  // non-finite levels and does not clamp at -100.
  EXPECT_EQ(JSONSerializer::serializeTrackMetering(1, -120.5f, -6.0f, true),
            R"({"trackId":1,"peakDB":-120.5,"rmsDB":-6.0,"recording":true})");
}

struct RenumberCase {
  const char* body;
  // No value means that decoding must fail. An empty vector is different: it is a list that
  // decoded and has no entries.
  std::optional<std::vector<std::uint16_t>> ids;
  // GoogleTest finds this through the argument's type and shows the request body in the output
  // instead of the raw bytes of the struct.
  friend void PrintTo(const RenumberCase& c, std::ostream* out) { *out << c.body; }
};

class TrackRenumberRequestDecoding : public testing::TestWithParam<RenumberCase> {};

TEST_P(TrackRenumberRequestDecoding, YieldsTheListOrFails) {
  const auto decoded = TrackRenumberRequest::decode(GetParam().body);
  // Stops the test on a mismatch, so the dereference of the expected ids below is reached only
  // when both sides hold a value.
  ASSERT_EQ(decoded.has_value(), GetParam().ids.has_value()) << GetParam().body;
  if (decoded) {
    EXPECT_EQ(decoded->trackIds, *GetParam().ids);
  }
}

// Duplicates and order survive decoding, [3,3,1] staying as it is, and the extra key "note" is
// ignored. 65535 is the largest id that fits; 70000 would wrap to 4464 if it were narrowed and
// must fail instead. Key names are case-sensitive, so "trackIDs" counts as missing.
INSTANTIATE_TEST_SUITE_P(
    Bodies, TrackRenumberRequestDecoding,
    testing::Values(RenumberCase{R"({"trackIds":[3,3,1],"note":"x"})", std::vector<std::uint16_t>{3, 3, 1}},
                    RenumberCase{R"({"trackIds":[]})", std::vector<std::uint16_t>{}},
                    RenumberCase{R"({"trackIds":[65535]})", std::vector<std::uint16_t>{65535}},
                    RenumberCase{R"({"trackIds":[70000]})", std::nullopt},
                    RenumberCase{R"({"trackIds":[-1]})", std::nullopt},
                    RenumberCase{R"({"trackIds":[1.5]})", std::nullopt},
                    RenumberCase{R"({"trackIds":null})", std::nullopt},
                    RenumberCase{R"({"trackIDs":[1]})", std::nullopt},
                    RenumberCase{R"([1,2])", std::nullopt},
                    RenumberCase{"not json", std::nullopt}));

}  // namespace
}  // namespace zx4
