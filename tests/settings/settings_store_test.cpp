#include "settings/settings_store.hpp"

#include <gtest/gtest.h>

#include "settings/store_test_support.hpp"

namespace zx4 {
namespace {

using test::readText;
using test::runSync;
using test::writeText;

class SettingsStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return home.stateFile("settings.json"); }
  test::TemporaryHome home;
};

TEST_F(SettingsStoreTest, AFirstFormatFileIsUpgradedToTheExactCurrentFile) {
  writeText(file(), R"({"version": 1, "tracks": [
    {"id": 0, "location": "Salle A", "sublocation": "Scène", "language": "FR", "customName": "Chef",
     "threshold": -42.5, "gain": 3, "trackState": 1, "secondaryRecordingEnabled": true},
    {"id": 5, "location": "Salle B", "language": "EN", "threshold": -40, "gain": 0, "trackState": 0}]})");
  test::LogCapture log;
  SettingsStore store;
  const auto tracks = runSync(store.loadTracks());
  EXPECT_EQ(readText(file()),
            "{\n"
            "  \"tracks\": [\n"
            "    {\n"
            "      \"gain\": 3.0,\n"
            "      \"id\": 1,\n"
            "      \"language\": \"FR\",\n"
            "      \"location\": \"Salle A\",\n"
            "      \"secondaryRecordingEnabled\": false,\n"
            "      \"threshold\": -42.5,\n"
            "      \"trackState\": 1\n"
            "    },\n"
            "    {\n"
            "      \"gain\": 0.0,\n"
            "      \"id\": 6,\n"
            "      \"language\": \"EN\",\n"
            "      \"location\": \"Salle B\",\n"
            "      \"secondaryRecordingEnabled\": false,\n"
            "      \"threshold\": -40.0,\n"
            "      \"trackState\": 0\n"
            "    }\n"
            "  ],\n"
            "  \"version\": 2\n"
            "}\n");
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].id, 1);
  EXPECT_EQ(tracks[0].sublocation, std::nullopt);
  EXPECT_EQ(tracks[0].customName, std::nullopt);
  EXPECT_FALSE(tracks[0].secondaryRecordingEnabled);
  EXPECT_EQ(log.find("info", "Migrating settings v1 \u2192 v2 (trackId 1-based)").size(), 1u);
  EXPECT_EQ(log.find("info", "Migration complete: 2 tracks migrated").size(), 1u);

  test::LogCapture again;
  EXPECT_EQ(runSync(store.loadTracks()), tracks);
  EXPECT_EQ(again.find("info", "Loaded 2 tracks from ").size(), 1u);
}

TEST_F(SettingsStoreTest, AnEmptyFirstFormatFileIsUpgradedToo) {
  writeText(file(), R"({"version": 0, "tracks": []})");
  test::LogCapture log;
  SettingsStore store;
  EXPECT_TRUE(runSync(store.loadTracks()).empty());
  EXPECT_EQ(readText(file()), "{\n  \"tracks\": [],\n  \"version\": 2\n}\n");
  EXPECT_EQ(log.find("info", "Migration complete: 0 tracks migrated").size(), 1u);
}

TEST_F(SettingsStoreTest, CurrentFilesAreReturnedExactlyAsStored) {
  writeText(file(), R"({"version": 3, "tracks": [
    {"id": 300, "location": "L", "language": "FR", "threshold": -40, "gain": 0, "trackState": 7, "extra": 1},
    {"id": 300, "location": "M", "sublocation": null, "language": "EN", "threshold": -30, "gain": 1.5,
     "trackState": 0, "secondaryRecordingEnabled": true}]})");
  SettingsStore store;
  const auto tracks = runSync(store.loadTracks());
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].id, 300);
  EXPECT_EQ(tracks[0].trackState, 7u);
  EXPECT_FALSE(tracks[0].secondaryRecordingEnabled);
  EXPECT_EQ(tracks[1].sublocation, std::nullopt);
  EXPECT_TRUE(tracks[1].secondaryRecordingEnabled);
}

TEST_F(SettingsStoreTest, MalformedFilesFailWithTheLoadSentence) {
  const char* files[] = {
      R"({"version": 2})",
      R"({"version": 2, "tracks": [{"id": 1, "location": "L", "language": "FR", "gain": 0, "trackState": 0}]})",
      R"({"version": 2, "tracks": [{"id": 65536, "location": "L", "language": "FR", "threshold": 0, "gain": 0, "trackState": 0}]})",
      R"({"version": 1, "tracks": [{"id": 65535, "location": "L", "language": "FR", "threshold": 0, "gain": 0, "trackState": 0}]})",
      R"({"version": 2, "tracks": [{"id": 1, "location": 5, "language": "FR", "threshold": 0, "gain": 0, "trackState": 0}]})",
  };
  for (const char* text : files) {
    std::filesystem::remove_all(home.stateDirectory());
    writeText(file(), text);
    SettingsStore store;
    try {
      runSync(store.loadTracks());
      ADD_FAILURE() << text;
    } catch (const SettingsStoreError& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with("IO error: Failed to load settings: ")) << error.what();
    }
    ASSERT_EQ(test::corruptCopies(file()).size(), 1u) << text;
    EXPECT_EQ(readText(test::corruptCopies(file())[0]), text);
  }
}

TEST_F(SettingsStoreTest, TracksSurviveARestartWithoutTheirHardwareInput) {
  Track track;
  track.id = 3;
  track.location = "Salle";
  track.language = "FR";
  track.threshold = -35.5f;
  track.inputGain = 6.0f;
  track.hwInputLabelId = Uuid::random();
  track.trackState = TrackState::armed;
  track.secondaryRecordingEnabled = true;

  SettingsStore store;
  runSync(store.saveTracks({persistedTrack(track)}));
  const std::string text = readText(file());
  EXPECT_EQ(text.find("sublocation"), std::string::npos);
  EXPECT_EQ(text.find("customName"), std::string::npos);

  const auto restored = runSync(SettingsStore().loadTracks());
  ASSERT_EQ(restored.size(), 1u);
  Track expected = track;
  expected.hwInputLabelId.reset();
  EXPECT_EQ(restoredTrack(restored[0]), expected);
}

}  // namespace
}  // namespace zx4
