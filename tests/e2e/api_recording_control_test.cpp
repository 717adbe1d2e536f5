// The recording control routes of the zx4 binary: bad and unknown track
// ids, the two indented reports byte for byte, reads that create no
// recording coordinator, starts that fail, and stops that set a recording
// track idle and tell the live clients.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "e2e/api_recording_support.hpp"
#include "recording/wav_header.hpp"

namespace zx4 {
namespace {

using nlohmann::json;
using test::stateEvent;

struct Expected {
  std::string method;
  std::string target;
  int status;
  std::string body;
};

class APIRecordingControlTest : public APIRecordingTest {
 protected:
  void expectAnswers(const std::vector<Expected>& cases) {
    for (const auto& [method, target, status, body] : cases) {
      const auto answer = server_.request(method, target);
      EXPECT_EQ(answer.status, status) << method << " " << target;
      EXPECT_EQ(answer.header("Content-Type"), "application/json") << method << " " << target;
      EXPECT_EQ(answer.body, body) << method << " " << target;
    }
  }

  // A PATCH of every track with no query always pushes: once its message
  // arrives, everything pushed before it has arrived too. Fails when any
  // other track event came first.
  void expectOnlyMarkerPushed() {
    ASSERT_EQ(server_.request("PATCH", "/api/tracks/all").status, 200);
    std::vector<json> events;
    ASSERT_TRUE(levels_.waitForState([&](const json& message) {
      if (message.contains("event")) events.push_back(message);
      return message.value("event", "") == "tracks_batch_updated";
    }));
    EXPECT_EQ(events.size(), 1u) << json(events).dump();
  }

  void expectNoCoordinator() {
    expectAnswers({{"GET", "/api/recording/stats", 200, R"({"active":false})"}});
    EXPECT_EQ(server_.debugLog().find("RecordingCoordinator created"), std::string::npos);
  }
};

std::string statusReport(int trackId, bool hasRecorder, bool isRecording) {
  return "{\n    \"trackId\": " + std::to_string(trackId) + ",\n    \"hasRecorder\": " +
         (hasRecorder ? "true" : "false") + ",\n    \"isRecording\": " + (isRecording ? "true" : "false") + "\n}";
}

std::string statsReport(int activeRecorders, int recordingRecorders) {
  return "{\n    \"active\": true,\n    \"activeRecorders\": " + std::to_string(activeRecorders) +
         ",\n    \"recordingRecorders\": " + std::to_string(recordingRecorders) +
         ",\n    \"totalSamplesWritten\": 0,\n    \"totalOverruns\": 0\n}";
}

// Every route that names a track refuses a segment that is not a decimal
// 1-256 before anything else, and nothing builds a coordinator.
TEST_F(APIRecordingControlTest, RefusesTrackIdsOutsideOneToTwoHundredAndFiftySix) {
  ASSERT_TRUE(server_.start());
  createTracks(1);
  const std::string refusal = R"x({"error":"Invalid trackId (must be 1-256)"})x";
  std::vector<Expected> cases;
  for (const std::string segment : {"0", "257", "-1", "abc", "5x", "1.5", "4294967297", "%2B1", "++1"}) {
    cases.push_back({"POST", "/api/recording/prepare/" + segment, 400, refusal});
    cases.push_back({"POST", "/api/recording/start/" + segment, 400, refusal});
    cases.push_back({"POST", "/api/recording/stop/" + segment, 400, refusal});
    cases.push_back({"GET", "/api/recording/track/" + segment + "/status", 400, refusal});
  }
  expectAnswers(cases);
  expectNoCoordinator();
}

// A track id that names no track: prepare and start say so with 404, the
// stops and the status answer as for a track without a recorder, and none
// of them builds a coordinator or pushes anything.
TEST_F(APIRecordingControlTest, AnswersUnknownTracksWithoutBuildingACoordinator) {
  ASSERT_TRUE(server_.start());
  createTracks(1);
  ASSERT_TRUE(levels_.open());
  expectAnswers({
      {"POST", "/api/recording/prepare/5", 404, R"({"error":"Track 5 not found"})"},
      {"POST", "/api/recording/start/5", 404, R"({"error":"Track 5 not found"})"},
      {"POST", "/api/recording/start/256", 404, R"({"error":"Track 256 not found"})"},
      {"POST", "/api/recording/stop/5", 200, R"({"status":"stopped","trackId":5})"},
      {"POST", "/api/recording/stop/1", 200, R"({"status":"stopped","trackId":1})"},
      {"POST", "/api/recording/stop-all", 200, R"({"status":"all_stopped"})"},
      {"GET", "/api/recording/track/5/status", 200, statusReport(5, false, false)},
      {"GET", "/api/recording/track/1/status", 200, statusReport(1, false, false)},
  });
  expectNoCoordinator();
  expectOnlyMarkerPushed();
}

// "+5" and "005" name track 5; an idle track cannot start; a prepare
// builds the coordinator once and keeps one recorder however often it runs.
TEST_F(APIRecordingControlTest, PreparesOnceAndReportsTheRecorderIndented) {
  ASSERT_TRUE(server_.start());
  createTracks(5);
  expectAnswers({
      {"POST", "/api/recording/start/+5", 409,
       R"({"error": "Track 5 is IDLE: arm it (trackState 1) or set manual recording (trackState 3) before )"
       R"(starting a recording"})"},
      {"POST", "/api/recording/prepare/005", 200, R"({"status":"prepared","trackId":5})"},
      {"POST", "/api/recording/prepare/5", 200, R"({"status":"prepared","trackId":5})"},
      {"GET", "/api/recording/stats", 200, statsReport(1, 0)},
      {"GET", "/api/recording/track/+5/status", 200, statusReport(5, true, false)},
      {"GET", "/api/recording/track/4/status", 200, statusReport(4, false, false)},
      {"POST", "/api/recording/stop-all", 200, R"({"status":"all_stopped"})"},
      {"GET", "/api/recording/stats", 200, statsReport(1, 0)},
  });
  const auto log = server_.debugLog();
  EXPECT_NE(log.find("Track prepared for recording"), std::string::npos);
  EXPECT_NE(log.find("Cannot start recording: track is IDLE"), std::string::npos);
}

// Stopping a manual take sets the track idle through the engine: the
// render core, the track list, the live clients and the recorder agree,
// and the recorder stays for a later start.
TEST_F(APIRecordingControlTest, StopSetsAManualTrackIdleAndTellsTheLiveClients) {
  ASSERT_TRUE(server_.start());
  createTracks(2);
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/2?trackState=3").status, 200);
  expectAnswers({{"GET", "/api/recording/track/2/status", 200, statusReport(2, true, true)}});
  // A take stopped before its first block reached the file is empty and
  // removed; on a busy machine that can be this one, so it records first.
  ASSERT_TRUE(waitUntil([this] {
    const auto files = recordedFiles();
    std::error_code error;
    return files.size() == 1 && std::filesystem::file_size(files[0], error) > wav::kHeaderBytes && !error;
  }));
  ASSERT_TRUE(levels_.open());
  expectAnswers({{"POST", "/api/recording/stop/2", 200, R"({"status":"stopped","trackId":2})"}});
  const auto pushed = levels_.waitForState(stateEvent("track_updated"));
  ASSERT_TRUE(pushed);
  EXPECT_EQ(*pushed, json::parse(R"({"type":"state","event":"track_updated","trackId":2,"trackState":0})"));
  // Idle, the track has handed back its ring but its recorder stays registered.
  expectAnswers({{"GET", "/api/recording/track/2/status", 200, statusReport(2, true, false)},
                 {"GET", "/api/recording/stats", 200, statsReport(1, 0)}});
  EXPECT_EQ(json::parse(server_.request("GET", "/api/tracks/2").body)["trackState"], 0);
  EXPECT_EQ(recordedFiles().size(), 1u);
}

// Starting an armed track by hand makes it a manual recording through the
// engine: the slot says it records (so the gate's release cannot end the
// take), the clients hear of it, and a stop sets it idle again.
TEST_F(APIRecordingControlTest, StartMakesAnArmedTrackAManualRecording) {
  ASSERT_TRUE(server_.start());
  createTracks(1);
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?trackState=1").status, 200);
  ASSERT_TRUE(levels_.open());
  expectAnswers({{"POST", "/api/recording/start/1", 200, R"({"status":"recording","trackId":1})"}});
  const auto pushed = levels_.waitForState(stateEvent("track_updated"));
  ASSERT_TRUE(pushed);
  EXPECT_EQ(*pushed, json::parse(R"({"type":"state","event":"track_updated","trackId":1,"trackState":3})"));
  EXPECT_EQ(json::parse(server_.request("GET", "/api/tracks/1").body)["trackState"], 3);
  expectAnswers({{"GET", "/api/recording/track/1/status", 200, statusReport(1, true, true)},
                 {"POST", "/api/recording/stop/1", 200, R"({"status":"stopped","trackId":1})"},
                 {"GET", "/api/recording/track/1/status", 200, statusReport(1, true, false)}});
}

// The same through stop-all, for every track in a recording state.
TEST_F(APIRecordingControlTest, StopAllSetsEveryManualTrackIdle) {
  ASSERT_TRUE(server_.start());
  createTracks(3);
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?trackState=3").status, 200);
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/3?trackState=3").status, 200);
  ASSERT_TRUE(levels_.open());
  std::vector<json> events;
  expectAnswers({{"POST", "/api/recording/stop-all", 200, R"({"status":"all_stopped"})"}});
  ASSERT_TRUE(levels_.waitForState([&](const json& message) {
    if (message.value("event", "") == "track_updated") events.push_back(message);
    return events.size() == 2;
  }));
  EXPECT_EQ(events[0]["trackId"], 1);
  EXPECT_EQ(events[1]["trackId"], 3);
  const auto listed = json::parse(server_.request("GET", "/api/tracks").body)["tracks"];
  for (const auto& track : listed) EXPECT_EQ(track["trackState"], 0) << track.dump();
  expectAnswers({{"GET", "/api/recording/stats", 200, statsReport(2, 0)}});
}

// A start whose files cannot be made answers the error's sentence with the
// status it states and leaves nothing recording.
TEST_F(APIRecordingControlTest, AStartWhoseFilesCannotBeMadeAnswersTheError) {
  std::ofstream(server_.home() / "Recordings") << "a file, not a folder";
  ASSERT_TRUE(server_.start());
  createTracks(1);
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?trackState=1").status, 200);
  const auto answer = server_.request("POST", "/api/recording/start/1");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.header("Content-Type"), "application/json");
  EXPECT_EQ(answer.body.rfind(R"({"error": ")", 0), 0u) << answer.body;
  EXPECT_NE(answer.body.find("Recordings"), std::string::npos) << answer.body;
  expectAnswers({{"GET", "/api/recording/track/1/status", 200, statusReport(1, true, false)},
                 {"GET", "/api/recording/stats", 200, statsReport(1, 0)}});
  EXPECT_NE(server_.debugLog().find("Failed to start recording"), std::string::npos);
}

// A start the track's state refuses (409) is the operator's to mend and is
// logged as a warning; only a start the system could not carry out (500) is
// logged as an error.
TEST_F(APIRecordingControlTest, ARefusedStartIsAWarningAndAFailedStartAnError) {
  std::ofstream(server_.home() / "Recordings") << "a file, not a folder";
  ASSERT_TRUE(server_.start());
  createTracks(2);
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/2?trackState=1").status, 200);
  struct Case {
    std::string target;
    int status;
    std::string record;
  };
  for (const auto& [target, status, record] : std::vector<Case>{
           {"/api/recording/start/1", 409,
            "[warning] [ZX4AudioEngine] Failed to start recording trackId=1 error=Track 1 is IDLE"},
           {"/api/recording/start/2", 500, "[error] [ZX4AudioEngine] Failed to start recording trackId=2 error="}}) {
    EXPECT_EQ(server_.request("POST", target).status, status) << target;
    EXPECT_NE(server_.debugLog().find(record), std::string::npos) << record;
  }
}

}  // namespace
}  // namespace zx4
