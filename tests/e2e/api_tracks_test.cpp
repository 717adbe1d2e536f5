// The track routes of the zx4 binary that change or read the track table:
// list, create, renumber, delete, the one-to-one input mapping, one track
// and its meters. Each change reaches a "/ws/levels" client before the
// answer; a refusal changes and pushes nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/api_server.hpp"
#include "e2e/api_tracks_support.hpp"

namespace zx4 {
namespace {

using nlohmann::json;
using test::stateEvent;

TEST_F(APITracksTest, ListsNoTrackOnAFreshHome) {
  ASSERT_TRUE(server_.start());
  const auto answer = server_.request("GET", "/api/tracks");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("Content-Type"), "application/json");
  EXPECT_EQ(answer.body, R"({"tracks":[],"count":0,"activeCount":0})");
}

TEST_F(APITracksTest, CreatesTracksFromTheQueryAndPushesEachBeforeAnswering) {
  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(levels_.open());
  struct Case {
    std::string query;
    std::string track;  // the track object answered and pushed
  };
  const std::vector<Case> cases{
      {"", defaultTrack(1)},
      {"?lang=", defaultTrack(2)},
      {"?sublocation=Stage", defaultTrack(3)},
      {"?lang=EN&other=1", R"({"id":4,"location":"Aud","sublocation":"04","language":"EN","customName":null,)"
                           R"("threshold":-40.0,"gain":0.0,"trackState":0,"hwInputLabelId":null,)"
                           R"("secondaryRecordingEnabled":false})"},
  };
  for (const auto& [query, track] : cases) {
    const auto answer = server_.request("POST", "/api/tracks/create" + query);
    EXPECT_EQ(answer.status, 201) << query;
    EXPECT_EQ(answer.header("Content-Type"), "application/json");
    EXPECT_EQ(answer.body, R"({"success":true,"track":)" + track + "}") << query;
    const auto pushed = levels_.waitForState(stateEvent("track_created"));
    ASSERT_TRUE(pushed) << query;
    EXPECT_EQ(*pushed, json::parse(R"({"type":"state","event":"track_created","track":)" + track + "}"));
  }
  const auto list = server_.request("GET", "/api/tracks");
  EXPECT_EQ(list.status, 200);
  const auto listed = json::parse(list.body);
  EXPECT_EQ(listed["count"], 4);
  EXPECT_EQ(listed["activeCount"], 4);
  ASSERT_EQ(listed["tracks"].size(), 4u);
  EXPECT_EQ(listed["tracks"][3], json::parse(cases[3].track));
}

TEST_F(APITracksTest, RefusesAnUndeclaredLocationAndCreatesNothing) {
  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(levels_.open());
  const auto answer = server_.request("POST", "/api/tracks/create?location=Nowhere&sublocation=Pit");
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.header("Content-Type"), "application/json");
  const auto body = json::parse(answer.body);
  EXPECT_EQ(answer.body.rfind(R"({"error": ")", 0), 0u) << answer.body;
  EXPECT_NE(body["error"].get<std::string>().find("Nowhere"), std::string::npos) << answer.body;
  EXPECT_EQ(server_.request("GET", "/api/tracks").body, R"({"tracks":[],"count":0,"activeCount":0})");
  expectOnlyMarkerPushed();
  EXPECT_NE(server_.debugLog().find("Track creation rejected (location)"), std::string::npos);
}

TEST_F(APITracksTest, RefusesATrackPastTheTwoHundredAndFiftySixth) {
  ASSERT_TRUE(server_.start());
  for (int id = 1; id <= 256; ++id) {
    ASSERT_EQ(server_.request("POST", "/api/tracks/create").status, 201) << id;
  }
  ASSERT_TRUE(levels_.open());
  const auto refused = server_.request("POST", "/api/tracks/create");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"success":false,"error":"max_tracks_reached"})");
  const auto listed = json::parse(server_.request("GET", "/api/tracks").body);
  EXPECT_EQ(listed["count"], 256);
  EXPECT_EQ(listed["activeCount"], 256);
  expectOnlyMarkerPushed();
}

// Every route that names a track refuses a segment that is not a decimal
// 1-256 before anything else, and pushes nothing.
TEST_F(APITracksTest, RefusesTrackIdsOutsideOneToTwoHundredAndFiftySix) {
  ASSERT_TRUE(server_.start());
  createTracks(1);
  ASSERT_TRUE(levels_.open());
  const std::vector<std::string> segments{"0", "257", "abc", "-1", "1.5", "65537", "4294967297", "%2B1", "1a", "++1"};
  const std::vector<std::pair<std::string, std::string>> routes{
      {"GET", ""}, {"GET", "/metering"}, {"DELETE", ""}, {"PATCH", ""}};
  for (const auto& segment : segments) {
    for (const auto& [method, suffix] : routes) {
      const auto answer = server_.request(method, "/api/tracks/" + segment + suffix + "?lang=XX");
      EXPECT_EQ(answer.status, 400) << method << " " << segment << suffix;
      EXPECT_EQ(answer.body, R"({"success":false,"error":"invalid_id"})") << method << " " << segment << suffix;
    }
  }
  EXPECT_EQ(json::parse(server_.request("GET", "/api/tracks/1").body), json::parse(defaultTrack(1)));
  expectOnlyMarkerPushed();
}

TEST_F(APITracksTest, ReadsAndDeletesTrackSevenThroughAPlusSignOrLeadingZeros) {
  ASSERT_TRUE(server_.start());
  createTracks(7);
  ASSERT_TRUE(levels_.open());
  for (const std::string segment : {"+7", "007", "0000007"}) {
    const auto answer = server_.request("GET", "/api/tracks/" + segment);
    EXPECT_EQ(answer.status, 200) << segment;
    EXPECT_EQ(answer.body, defaultTrack(7)) << segment;
  }
  const auto deleted = server_.request("DELETE", "/api/tracks/+7");
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, R"({"success":true})");
  const auto pushed = levels_.waitForState(stateEvent("track_deleted"));
  ASSERT_TRUE(pushed);
  EXPECT_EQ(*pushed, json::parse(R"({"type":"state","event":"track_deleted","trackId":7})"));
  EXPECT_EQ(json::parse(server_.request("GET", "/api/tracks").body)["count"], 6);
}

TEST_F(APITracksTest, AnswersAMissingTrackWithNotFoundAndPushesNothing) {
  ASSERT_TRUE(server_.start());
  createTracks(1);
  ASSERT_TRUE(levels_.open());
  struct Case {
    std::string method;
    std::string target;
    std::string body;
  };
  const std::vector<Case> cases{
      {"DELETE", "/api/tracks/9", R"({"success":false})"},
      {"PATCH", "/api/tracks/9?lang=EN", R"({"success":false})"},
      {"PATCH", "/api/tracks/256", R"({"success":false})"},
      {"GET", "/api/tracks/9", R"({"success":false,"error":"track_not_found"})"},
      {"GET", "/api/tracks/9/metering", R"({"success":false,"error":"track_not_found"})"},
  };
  for (const auto& [method, target, body] : cases) {
    const auto answer = server_.request(method, target);
    EXPECT_EQ(answer.status, 404) << method << " " << target;
    EXPECT_EQ(answer.header("Content-Type"), "application/json");
    EXPECT_EQ(answer.body, body) << method << " " << target;
  }
  expectOnlyMarkerPushed();
}

TEST_F(APITracksTest, MetersASilentTrackAtMinusOneHundred) {
  ASSERT_TRUE(server_.start());
  createTracks(2);
  const auto answer = server_.request("GET", "/api/tracks/2/metering");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("Content-Type"), "application/json");
  EXPECT_EQ(answer.body, R"({"trackId":2,"peakDB":-100.0,"rmsDB":-100.0,"recording":false})");
  ASSERT_EQ(server_.request("DELETE", "/api/tracks/2").status, 200);
  EXPECT_EQ(server_.request("GET", "/api/tracks/2/metering").body, R"({"success":false,"error":"track_not_found"})");
}

TEST_F(APITracksTest, RefusesRenumberBodiesThatDoNotDecode) {
  ASSERT_TRUE(server_.start());
  createTracks(2);
  ASSERT_TRUE(levels_.open());
  const std::string padded = R"({"trackIds":[1],"pad":")";
  const std::vector<std::string> bodies{
      "",
      padded + std::string(10'241 - padded.size() - 2, 'x') + "\"}",  // 10,241 bytes
      "[1,2]",
      R"({"trackIds":null})",
      R"({"trackIds":[70000]})",
      R"({"trackIds":[-1]})",
      R"({"trackIds":[1.5]})",
      R"({"trackIds":"1"})",
      R"({"ids":[1]})",
      R"({"TrackIds":[1]})",
      "not json",
  };
  for (const auto& body : bodies) {
    const auto answer = server_.request("POST", "/api/tracks/renumber", body, test::kChunked);
    EXPECT_EQ(answer.status, 400) << body.substr(0, 40);
    EXPECT_EQ(answer.body, R"({"success":false,"error":"invalid_body"})") << body.substr(0, 40);
  }
  ASSERT_EQ(bodies[1].size(), 10'241u);
  // Declared in its head, a length over the limit is answered from the head
  // the same way.
  const auto declared = server_.request("POST", "/api/tracks/renumber", bodies[1]);
  EXPECT_EQ(declared.status, 400);
  EXPECT_EQ(declared.body, R"({"success":false,"error":"invalid_body"})");
  expectOnlyMarkerPushed();
}

TEST_F(APITracksTest, RefusesToRenumberNothingOrUnknownTracks) {
  ASSERT_TRUE(server_.start());
  createTracks(2);
  ASSERT_TRUE(levels_.open());
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"trackIds":[]})",
       R"({"error": "No track was given to renumber. Send the tracks the announcement listed."})"},
      {R"({"trackIds":[9,7]})", R"({"error": "No such track: 7, 9. Nothing was renumbered."})"},
      {R"({"trackIds":[1,9]})", R"({"error": "No such track: 9. Nothing was renumbered."})"},
  };
  for (const auto& [body, answered] : cases) {
    const auto answer = server_.request("POST", "/api/tracks/renumber", body);
    EXPECT_EQ(answer.status, 400) << body;
    EXPECT_EQ(answer.body, answered) << body;
  }
  expectOnlyMarkerPushed();
  EXPECT_NE(server_.debugLog().find("Track renumbering rejected"), std::string::npos);
}

// Repeated ids count once; the tracks are pushed in ascending order, then
// the naming report, and only then does the answer come.
TEST_F(APITracksTest, RenumbersEachTrackOnceAndPushesThemInOrderThenTheNamingReport) {
  ASSERT_TRUE(server_.start());
  createTracks(3);
  ASSERT_TRUE(levels_.open());
  const auto answer = server_.request("POST", "/api/tracks/renumber", R"({"trackIds":[2,2,1],"note":"x"})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"status": "ok", "renumbered": 2})");
  std::vector<json> seen;
  const auto naming = levels_.waitForState([&](const json& message) {
    if (message.contains("event") || message.contains("trackNaming")) seen.push_back(message);
    return message.contains("trackNaming");
  });
  ASSERT_TRUE(naming);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0],
            json::parse(R"({"type":"state","event":"track_updated","trackId":1,"location":"Aud","sublocation":"01"})"));
  EXPECT_EQ(seen[1],
            json::parse(R"({"type":"state","event":"track_updated","trackId":2,"location":"Aud","sublocation":"02"})"));
  EXPECT_TRUE(seen[2]["trackNaming"].is_object()) << seen[2];
}

// Without input labels every track loses its input; a second call finds
// nothing to clear and still pushes.
TEST_F(APITracksTest, MapsInputsOneToOneAndPushesTheCountsEachTime) {
  ASSERT_TRUE(server_.start());
  createTracks(2);
  ASSERT_TRUE(levels_.open());
  for (int call = 0; call < 2; ++call) {
    const auto answer = server_.request("PATCH", "/api/tracks/one-to-one");
    EXPECT_EQ(answer.status, 200);
    const auto body = json::parse(answer.body);
    EXPECT_EQ(body["status"], "ok");
    const auto pushed = levels_.waitForState(stateEvent("tracks_batch_updated"));
    ASSERT_TRUE(pushed);
    EXPECT_EQ(*pushed, json::parse(R"({"type":"state","event":"tracks_batch_updated","hwRouting":"one-to-one",)"
                                   R"("assigned":)" + body["assigned"].dump() +
                                   R"(,"cleared":)" + body["cleared"].dump() + "}"));
    if (call == 1) {
      EXPECT_EQ(body["cleared"], 0);
    }
  }
}

}  // namespace
}  // namespace zx4
