/*
 * Checks how a track is read from JSON and written back. Decoding fills absent fields with
 * defaults, encoding produces a fixed text, and input that cannot make a track throws
 * TrackJsonError.
 */
#include <gtest/gtest.h>

#include "tracks/track_json.hpp"

namespace zx4 {
namespace {

using nlohmann::json;

struct DecodingCase {
  const char* text;
  const char* location;
  std::optional<std::string> sublocation;
  float inputGain;
};

class TrackDecodingTest : public testing::TestWithParam<DecodingCase> {};

// The default sublocation is the id padded to two digits, 7 giving "07", and applies only when
// location is absent; a sublocation sent without a location is dropped, as "X" is for id 120. The
// older-style key "gain" counts only without "inputGain": -6 with 2 yields 2.
TEST_P(TrackDecodingTest, FillsTheDefaults) {
  const auto& row = GetParam();
  const Track track = decodeTrack(json::parse(row.text));
  EXPECT_EQ(track.location, row.location);
  EXPECT_EQ(track.sublocation, row.sublocation);
  EXPECT_EQ(track.inputGain, row.inputGain);
}

INSTANTIATE_TEST_SUITE_P(
    Objects, TrackDecodingTest,
    testing::Values(DecodingCase{R"({"id": 7})", "Aud", "07", 0.0f},
                    DecodingCase{R"({"id": 120, "sublocation": "X"})", "Aud", "120", 0.0f},
                    DecodingCase{R"({"id": 3, "location": "Aud", "gain": -6})", "Aud", std::nullopt, -6.0f},
                    DecodingCase{R"({"id": 3, "location": "Hall", "sublocation": "A", "gain": -6, "inputGain": 2})",
                                 "Hall", "A", 2.0f}));

TEST(TrackJsonTest, ADefaultTrackAndItsEncoding) {
  const Track track = decodeTrack(json::parse(R"({"id": 7})"));
  EXPECT_EQ(track.language, "FR");
  EXPECT_EQ(track.threshold, -40.0f);
  EXPECT_FALSE(track.hwInputLabelId);
  EXPECT_EQ(track.trackState, 0u);
  EXPECT_FALSE(track.secondaryRecordingEnabled);
  EXPECT_EQ(encodeTrack(track).dump(),
            R"({"id":7,"location":"Aud","sublocation":"07","language":"FR","threshold":-40.0,)"
            R"("inputGain":0.0,"trackState":0,"secondaryRecordingEnabled":false})");
  // An unset sublocation leaves its key out instead of writing null.
  Track bare = track;
  bare.sublocation.reset();
  EXPECT_FALSE(encodeTrack(bare).contains("sublocation"));
}

// Ids must fit 16 bits, so 70000 and -1 throw rather than wrap.
TEST(TrackJsonTest, RefusesAMissingOrOversizedIdAndWrongTypes) {
  for (const char* text : {R"({})", R"({"id": 70000})", R"({"id": -1})", R"({"id": 1, "threshold": "x"})",
                           R"({"id": 1, "hwInputLabelId": "nope"})", R"({"id": 1, "trackState": 1.5})"}) {
    EXPECT_THROW(decodeTrack(json::parse(text)), TrackJsonError) << text;
  }
}

}  // namespace
}  // namespace zx4
