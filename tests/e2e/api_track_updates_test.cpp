// The track update routes of the zx4 binary: PATCH of one track and of
// every track, read from the query alone. A value that does not parse is
// left out; a level or gate time out of range is refused, and so are a
// location that is not declared or that two tracks' file names would share.
// Each accepted change reaches a "/ws/levels" client before the answer, a
// refused one pushes nothing, and a track whose input label is deleted says
// it has no input.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/api_tracks_support.hpp"

namespace zx4 {
namespace {

using nlohmann::json;
using test::stateEvent;

// Rows run in order on track 1: each states the members its message
// carries besides "type", "event" and "trackId", and the members of the
// track that hold afterwards.
TEST_F(APITracksTest, UpdatesOneTrackFromTheQueryAndPushesWhatTheRequestSet) {
  ASSERT_TRUE(server_.start());
  createTracks(1);
  ASSERT_TRUE(levels_.open());
  struct Case {
    std::string query;
    std::string pushed;  // members of the message
    std::string track;   // members of the track afterwards
  };
  const std::vector<Case> cases{
      {"", "{}", R"({"threshold":-40.0,"customName":null})"},
      {"threshold=abc", "{}", R"({"threshold":-40.0})"},
      {"threshold=-30dB", "{}", R"({"threshold":-40.0})"},
      {"threshold=%20-30", "{}", R"({"threshold":-40.0})"},
      {"threshold=inf", "{}", R"({"threshold":-40.0})"},
      {"threshold=-Infinity", "{}", R"({"threshold":-40.0})"},
      {"threshold=nan", "{}", R"({"threshold":-40.0})"},
      {"threshold=1e999", "{}", R"({"threshold":-40.0})"},
      {"Threshold=-10", "{}", R"({"threshold":-40.0})"},
      {"threshold=-30", R"({"threshold":-30.0})", R"({"threshold":-30.0})"},
      {"threshold=1e1", R"({"threshold":10.0})", R"({"threshold":10.0})"},
      {"threshold=+2.5&gain=-6", R"({"threshold":2.5,"gain":-6.0})", R"({"threshold":2.5,"gain":-6.0})"},
      {"gain=nan&threshold=-20", R"({"threshold":-20.0})", R"({"threshold":-20.0,"gain":-6.0})"},
      {"customName=Lectern%20mic", R"({"customName":"Lectern mic"})", R"({"customName":"Lectern mic"})"},
      {"customName=", "{}", R"({"customName":"Lectern mic"})"},
      {"customName=NONE", R"({"customName":null})", R"({"customName":null})"},
      {"lang=EN", R"({"language":"EN"})", R"({"language":"EN"})"},
      {"hwInputLabelId=not-a-label", "{}", R"({"hwInputLabelId":null})"},
      {"hwInputLabelId=None", R"({"hwInputLabelId":null})", R"({"hwInputLabelId":null})"},
      {"secondaryRecordingEnabled=Yes", R"({"secondaryRecordingEnabled":true})",
       R"({"secondaryRecordingEnabled":true})"},
      {"secondaryRecordingEnabled=maybe", "{}", R"({"secondaryRecordingEnabled":true})"},
      {"secondaryRecordingEnabled=0", R"({"secondaryRecordingEnabled":false})",
       R"({"secondaryRecordingEnabled":false})"},
      {"trackState=-1", "{}", R"({"trackState":0})"},
      {"trackState=+1", R"({"trackState":1})", R"({"trackState":1})"},
      {"trackState=0", R"({"trackState":0})", R"({"trackState":0})"},
  };
  for (const auto& [query, pushed, track] : cases) {
    const auto answer = server_.request("PATCH", "/api/tracks/1" + (query.empty() ? "" : "?" + query));
    EXPECT_EQ(answer.status, 200) << query;
    EXPECT_EQ(answer.header("Content-Type"), "application/json");
    EXPECT_EQ(answer.body, R"({"success":true})") << query;
    const auto message = levels_.waitForState(stateEvent("track_updated"));
    ASSERT_TRUE(message) << query;
    auto expected = json::parse(pushed);
    expected["type"] = "state";
    expected["event"] = "track_updated";
    expected["trackId"] = 1;
    EXPECT_EQ(*message, expected) << query;
    const auto after = trackOne(server_);
    const auto holding = json::parse(track);
    for (const auto& [key, value] : holding.items()) {
      EXPECT_EQ(after[key], value) << query << ": " << key;
    }
  }
}

TEST_F(APITracksTest, UpdatesEveryTrackWithTheLevelsAndGateTimesGiven) {
  ASSERT_TRUE(server_.start());
  createTracks(3);
  ASSERT_TRUE(levels_.open());
  struct Case {
    std::string query;
    std::string pushed;  // members besides "type", "event" and "count"
  };
  const std::vector<Case> cases{
      {"gain=-6", R"({"gain":-6.0})"},
      {"threshold=-50&attackTimeMs=5&releaseTimeMs=250.5&lang=EN&customName=x",
       R"({"threshold":-50.0,"attackTimeMs":5.0,"releaseTimeMs":250.5})"},
      {"threshold=inf&gain=abc", "{}"},
      {"", "{}"},
  };
  for (const auto& [query, pushed] : cases) {
    const auto answer = server_.request("PATCH", "/api/tracks/all" + (query.empty() ? "" : "?" + query));
    EXPECT_EQ(answer.status, 200) << query;
    EXPECT_EQ(answer.body, R"({"status": "ok", "updatedCount": 3})") << query;
    const auto message = levels_.waitForState(stateEvent("tracks_batch_updated"));
    ASSERT_TRUE(message) << query;
    auto expected = json::parse(pushed);
    expected["type"] = "state";
    expected["event"] = "tracks_batch_updated";
    expected["count"] = 3;
    EXPECT_EQ(*message, expected) << query;
  }
  const auto listed = json::parse(server_.request("GET", "/api/tracks").body);
  for (const auto& track : listed["tracks"]) {
    EXPECT_EQ(track["gain"], -6.0) << track;
    EXPECT_EQ(track["threshold"], -50.0) << track;
    EXPECT_EQ(track["language"], "FR") << track;
  }
}

TEST_F(APITracksTest, UpdatesNoTrackOfAnEmptyTableAndStillPushes) {
  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(levels_.open());
  const auto answer = server_.request("PATCH", "/api/tracks/all?gain=-3");
  EXPECT_EQ(answer.body, R"({"status": "ok", "updatedCount": 0})");
  const auto message = levels_.waitForState(stateEvent("tracks_batch_updated"));
  ASSERT_TRUE(message);
  EXPECT_EQ(*message, json::parse(R"({"type":"state","event":"tracks_batch_updated","count":0,"gain":-3.0})"));
}

// Levels from -120 to +40 dB and gate times from 0 to 10,000 ms are
// accepted, their ends included; a value past either end is refused by
// both routes, and nothing in the request is applied.
TEST_F(APITracksTest, RefusesLevelsAndGateTimesOutOfRangeAndChangesNothing) {
  ASSERT_TRUE(server_.start());
  createTracks(1);
  ASSERT_TRUE(levels_.open());
  const std::vector<std::pair<std::string, std::string>> refused{
      {"threshold=-120.5", "threshold must be from -120 to 40 dB (got -120.5). Nothing was changed."},
      {"threshold=41", "threshold must be from -120 to 40 dB (got 41). Nothing was changed."},
      {"gain=40.01", "gain must be from -120 to 40 dB (got 40.01). Nothing was changed."},
      {"gain=-1e3", "gain must be from -120 to 40 dB (got -1000). Nothing was changed."},
      {"attackTimeMs=-1", "attackTimeMs must be from 0 to 10000 ms (got -1). Nothing was changed."},
      {"releaseTimeMs=10000.5", "releaseTimeMs must be from 0 to 10000 ms (got 10000.5). Nothing was changed."},
  };
  const auto before = trackOne(server_);
  for (const auto& [query, message] : refused) {
    for (const std::string target : {"/api/tracks/1?lang=EN&", "/api/tracks/all?gain=-6&"}) {
      const auto answer = server_.request("PATCH", target + query);
      EXPECT_EQ(answer.status, 400) << target << query;
      EXPECT_EQ(answer.header("Content-Type"), "application/json");
      EXPECT_EQ(answer.body, R"({"error": ")" + message + R"("})") << target << query;
    }
  }
  EXPECT_EQ(trackOne(server_), before);
  expectOnlyMarkerPushed();

  const auto accepted = server_.request(
      "PATCH", "/api/tracks/1?threshold=-120&gain=40&attackTimeMs=0&releaseTimeMs=10000");
  EXPECT_EQ(accepted.status, 200) << accepted.body;
  const auto after = trackOne(server_);
  EXPECT_EQ(after["threshold"], -120.0);
  EXPECT_EQ(after["gain"], 40.0);
}

// Only the threshold gate enters state 2, and there is no state past 3.
TEST_F(APITracksTest, RefusesARecordingStateARequestCannotSet) {
  ASSERT_TRUE(server_.start());
  createTracks(1);
  ASSERT_TRUE(levels_.open());
  for (const std::string state : {"2", "4", "4294967295"}) {
    const auto answer = server_.request("PATCH", "/api/tracks/1?trackState=" + state + "&gain=-6");
    EXPECT_EQ(answer.status, 400) << state;
    EXPECT_EQ(answer.body, R"({"error": "trackState )" + state +
                               R"( cannot be requested: use 0 (idle), 1 (armed) or 3 (manual recording); only the )"
                               R"(threshold gate enters state 2"})")
        << state;
  }
  EXPECT_EQ(trackOne(server_), json::parse(defaultTrack(1)));
  expectOnlyMarkerPushed();
}

TEST_F(APITracksTest, RefusesAnUndeclaredLocationAndLeavesTheTrackAsItWas) {
  ASSERT_TRUE(server_.start());
  createTracks(1);
  ASSERT_TRUE(levels_.open());
  const auto answer = server_.request("PATCH", "/api/tracks/1?location=Nowhere&lang=EN&gain=-6");
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body.rfind(R"({"error": ")", 0), 0u) << answer.body;
  EXPECT_NE(json::parse(answer.body)["error"].get<std::string>().find("Nowhere"), std::string::npos);
  EXPECT_EQ(trackOne(server_), json::parse(defaultTrack(1)));
  expectOnlyMarkerPushed();
  EXPECT_NE(server_.debugLog().find("Track update rejected (location)"), std::string::npos);
}

// Hall with its room A is declared; once track 1 sits there, track 2 may
// not follow: both would write the same file name.
TEST_F(APITracksTest, RefusesALocationUnderWhichTwoTracksShareAFileName) {
  std::ofstream(server_.home() / ".zx4" / "locations.json")
      << R"({"version":1,"locations":[)"
         R"({"id":"6F1D6A52-2C1B-4E0B-9B7A-2F0A4C1D0001","name":"Hall","code":"Hall","sortOrder":0},)"
         R"({"id":"6F1D6A52-2C1B-4E0B-9B7A-2F0A4C1D0002","name":"A","code":"A",)"
         R"("parentId":"6F1D6A52-2C1B-4E0B-9B7A-2F0A4C1D0001","sortOrder":0}]})";
  ASSERT_TRUE(server_.start());
  createTracks(2);
  ASSERT_TRUE(levels_.open());
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?location=Hall&sublocation=A").body, R"({"success":true})");
  const auto moved = levels_.waitForState(stateEvent("track_updated"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, json::parse(R"({"type":"state","event":"track_updated","trackId":1,"location":"Hall",)"
                                R"("sublocation":"A"})"));
  const auto answer = server_.request("PATCH", "/api/tracks/2?location=Hall&sublocation=A&gain=-6");
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body.rfind(R"({"error": ")", 0), 0u) << answer.body;
  EXPECT_EQ(json::parse(server_.request("GET", "/api/tracks/2").body), json::parse(defaultTrack(2)));
  expectOnlyMarkerPushed();
  EXPECT_NE(server_.debugLog().find("Track update rejected (naming)"), std::string::npos);
}

// The label a track hears is deleted: the track keeps the label's id (it
// hears that input again should the label come back) but says it has no
// input, in its answers and to the live clients, until it names an input
// that exists.
TEST_F(APITracksTest, ATrackWhoseInputLabelIsDeletedSaysItHasNoInput) {
  ASSERT_TRUE(server_.start());
  createTracksOnInputs(2);
  ASSERT_TRUE(levels_.open());
  const json label = trackOne(server_)["hwInputLabelId"];
  ASSERT_TRUE(label.is_string());
  const auto inputCondition =
      stateEvent("track_updated", [](const json& message) { return message.contains("hwInputMissing"); });

  ASSERT_EQ(server_.request("DELETE", "/api/hw-labels/" + label.get<std::string>()).status, 200);
  auto pushed = levels_.waitForState(inputCondition);
  ASSERT_TRUE(pushed);
  EXPECT_EQ(*pushed, json::parse(R"({"type":"state","event":"track_updated","trackId":1,"trackState":0,)"
                                 R"("hwInputMissing":true,"recordingError":null})"));
  const auto deaf = trackOne(server_);
  EXPECT_EQ(deaf["hwInputLabelId"], label);
  EXPECT_EQ(deaf["hwInputMissing"], true);
  EXPECT_FALSE(json::parse(server_.request("GET", "/api/tracks/2").body).contains("hwInputMissing"));
  EXPECT_NE(server_.debugLog().find("Track input label names no input"), std::string::npos);

  ASSERT_EQ(server_.request("PATCH", "/api/tracks/one-to-one").status, 200);
  pushed = levels_.waitForState(inputCondition);
  ASSERT_TRUE(pushed);
  EXPECT_EQ((*pushed)["trackId"], 1);
  EXPECT_EQ((*pushed)["hwInputMissing"], false);
  EXPECT_FALSE(trackOne(server_).contains("hwInputMissing"));
}

}  // namespace
}  // namespace zx4
