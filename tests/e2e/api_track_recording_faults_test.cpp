// Track updates of the zx4 binary whose recording cannot go on, the
// recording or copy folder blocked by a regular file (which stops root too):
// a start that fails leaves the track as it was, an armed track whose take
// cannot start stays armed and says why, and a copy switched on that cannot
// be made shows on the track.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "e2e/api_tracks_support.hpp"
#include "recording/wav_header.hpp"
#include "settings/global_settings.hpp"

namespace zx4 {
namespace {

using nlohmann::json;
using test::stateEvent;

// The recording folder cannot be made: a regular file stands where one of
// its parents should be, which stops root too.
class APITrackRecordingTest : public APITracksTest {
 protected:
  void SetUp() override {
    APITracksTest::SetUp();
    if (IsSkipped()) return;
    std::ofstream(server_.home() / "blocked") << "a file, not a folder";
    seedRecordingFolders(server_.home() / "blocked" / "takes", std::nullopt);
  }

  // The recording folders of the settings the server starts with; without
  // `copies`, no secondary folder.
  void seedRecordingFolders(const std::filesystem::path& takes, const std::optional<std::filesystem::path>& copies) {
    GlobalSettingsFile settings;
    settings.settings.sync.ntpEnabled = false;
    settings.settings.recording.primaryPath = takes.string();
    settings.settings.recording.secondaryPath = copies ? std::optional(copies->string()) : std::nullopt;
    std::ofstream(server_.home() / ".zx4" / "global-settings.json") << encodeGlobalSettingsFile(settings).pretty();
  }

  // What a start answers and a track shows while the folder cannot be made.
  std::string folderRefusal() const {
    return "Cannot create the recording folder " + (server_.home() / "blocked" / "takes").string() +
           ": Not a directory";
  }

  // The next "track_updated" message that tells a track's recording
  // condition, as a test expects it: state, input and failure.
  std::optional<json> nextCondition() {
    return levels_.waitForState(
        stateEvent("track_updated", [](const json& message) { return message.contains("recordingError"); }));
  }
  static json condition(int trackState, const json& recordingError) {
    return {{"type", "state"},          {"event", "track_updated"},         {"trackId", 1},
            {"trackState", trackState}, {"hwInputMissing", false}, {"recordingError", recordingError}};
  }

  // A take that goes idle before its first block reached its file is empty
  // and removed, as it should be; on a busy machine any short take can be
  // one, so a test that keeps its take waits until its file holds samples.
  static bool waitForSamplesIn(const std::filesystem::path& folder) {
    return test::waitUntil([&folder] {
      std::error_code error;
      for (std::filesystem::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
           entry.increment(error)) {
        if (entry->path().extension() == ".wav" && entry->file_size(error) > wav::kHeaderBytes && !error) return true;
      }
      return false;
    });
  }

  // Idle ends the failure, in the answers and to the live clients.
  void expectIdleEndsTheFailure() {
    ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?trackState=0").status, 200);
    const auto pushed = nextCondition();
    ASSERT_TRUE(pushed);
    EXPECT_EQ(*pushed, condition(0, nullptr));
    EXPECT_FALSE(trackOne(server_).contains("recordingError"));
  }
};

// The files of a start cannot open: the answer is the error's own sentence
// with the status it states, the track keeps its settings, state and
// render slot, and no client hears of a change.
TEST_F(APITrackRecordingTest, AStartThatFailsLeavesTheTrackAsItWasAndPushesNothing) {
  ASSERT_TRUE(server_.start());
  createTracks(2);
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?trackState=1").status, 200);
  ASSERT_TRUE(levels_.open());
  const std::string sentence = R"({"error": ")" + folderRefusal() + "\"}";
  for (const std::string target : {"/api/tracks/1?trackState=3&gain=-6&secondaryRecordingEnabled=true",
                                   "/api/tracks/2?trackState=3&lang=EN&threshold=-20"}) {
    const std::string track = target.substr(0, target.find('?'));
    const auto before = server_.request("GET", track).body;
    const auto answer = server_.request("PATCH", target);
    EXPECT_EQ(answer.status, 500) << target;
    EXPECT_EQ(answer.header("Content-Type"), "application/json");
    EXPECT_EQ(answer.body, sentence) << target;
    EXPECT_EQ(server_.request("GET", track).body, before) << target;
    EXPECT_EQ(json::parse(server_.request("GET", track + "/metering").body)["recording"], false) << target;
  }
  expectOnlyMarkerPushed();
}

// The gate of an armed track opens on the sine but no take can start: the
// track stays armed and says why, in its answers, its meters and to the
// live clients, until it goes idle or a take starts. The failed start
// waits and tries again (1 s, then 2 s, ...), so the second failure and the
// take that follows the mend come by themselves.
TEST_F(APITrackRecordingTest, AnArmedTrackWhoseTakeCannotStartStaysArmedAndSaysWhy) {
  ASSERT_TRUE(server_.start());
  createTracksOnInputs(1);
  ASSERT_TRUE(levels_.open());
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?trackState=1").status, 200);
  auto pushed = nextCondition();
  ASSERT_TRUE(pushed);
  EXPECT_EQ(*pushed, condition(1, folderRefusal()));
  const auto track = trackOne(server_);
  EXPECT_EQ(track["trackState"], 1);
  EXPECT_EQ(track["recordingError"], folderRefusal());
  const auto levels = json::parse(server_.request("GET", "/api/levels").body);
  ASSERT_EQ(levels["tracks"].size(), 1u) << levels.dump();
  EXPECT_EQ(levels["tracks"][0]["trackState"], 1);
  EXPECT_EQ(levels["tracks"][0]["recordingDurationSeconds"], 0.0);
  EXPECT_EQ(json::parse(server_.request("GET", "/api/tracks/1/metering").body)["recording"], false);
  EXPECT_EQ(json::parse(server_.request("GET", "/api/recording/track/1/status").body)["isRecording"], false);

  expectIdleEndsTheFailure();

  // Armed again, it fails again; once the folder can be made, the take starts.
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?trackState=1").status, 200);
  pushed = nextCondition();
  ASSERT_TRUE(pushed);
  EXPECT_EQ(*pushed, condition(1, folderRefusal()));
  std::filesystem::remove(server_.home() / "blocked");
  pushed = nextCondition();
  ASSERT_TRUE(pushed);
  EXPECT_EQ(*pushed, condition(2, nullptr));
  const auto recording = trackOne(server_);
  EXPECT_EQ(recording["trackState"], 2);
  EXPECT_FALSE(recording.contains("recordingError"));
  EXPECT_EQ(json::parse(server_.request("GET", "/api/tracks/1/metering").body)["recording"], true);
  ASSERT_TRUE(waitForSamplesIn(server_.home() / "blocked" / "takes"));
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?trackState=0").status, 200);
  EXPECT_TRUE(waitForSamplesIn(server_.home() / "blocked" / "takes"));
}

// The copy's folder cannot be made (a regular file stands where its parent
// should be, which stops root too) while the primary folder can.
class APITrackCopyTest : public APITrackRecordingTest {
 protected:
  void SetUp() override {
    APITrackRecordingTest::SetUp();
    if (IsSkipped()) return;
    seedRecordingFolders(server_.home() / "takes", copies());
  }

  std::filesystem::path copies() const { return server_.home() / "blocked" / "copies"; }
};

// A copy switched on during a take cannot be made: the flag is stored, and
// the track says why in its answers and to the live clients while the take
// goes on, until it goes idle.
TEST_F(APITrackCopyTest, ACopySwitchedOnDuringATakeThatCannotBeMadeShowsOnTheTrack) {
  ASSERT_TRUE(server_.start());
  createTracks(1);
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?trackState=3").status, 200);
  ASSERT_TRUE(levels_.open());
  ASSERT_EQ(server_.request("PATCH", "/api/tracks/1?secondaryRecordingEnabled=true").status, 200);
  const std::string sentence = "The secondary copy is not recorded: Cannot create the recording folder " +
                               copies().string() + ": Not a directory";
  const auto pushed = nextCondition();
  ASSERT_TRUE(pushed);
  EXPECT_EQ(*pushed, condition(3, sentence));
  const auto track = trackOne(server_);
  EXPECT_EQ(track["secondaryRecordingEnabled"], true);
  EXPECT_EQ(track["trackState"], 3);
  EXPECT_EQ(track["recordingError"], sentence);
  EXPECT_EQ(json::parse(server_.request("GET", "/api/tracks/1/metering").body)["recording"], true);
  ASSERT_TRUE(waitForSamplesIn(server_.home() / "takes"));
  expectIdleEndsTheFailure();
  EXPECT_TRUE(waitForSamplesIn(server_.home() / "takes"));
}

}  // namespace
}  // namespace zx4
