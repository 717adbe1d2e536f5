/*
 * Checks how the list of tracks is loaded, upgraded from the first file format and saved, always
 * through the real settings file under a temporary home. Loading an old file rewrites it at once
 * in the current format, so later loads take the plain path. A malformed file is moved aside and
 * reported as a SettingsStoreError, whereas a bad hardware input label costs only that one track
 * its input. The round trip goes from Track to its persisted form, to disk, and back through a new
 * store.
 */
#include "settings/settings_store.hpp"

#include <gtest/gtest.h>

#include "settings/store_test_support.hpp"
#include "support/store_pool.hpp"

namespace zx4 {
namespace {

using test::readText;
using test::runSync;
using test::writeText;

class SettingsStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return home.stateFile("settings.json"); }
  // The stores are given only a pool and find their file through the home directory, so this has
  // to exist before a test constructs one.
  test::TemporaryHome home;
};

TEST_F(SettingsStoreTest, AFirstFormatFileIsUpgradedToTheExactCurrentFile) {
  // First-format ids count from 0 and become 1-based, so 0 and 5 turn into 1 and 6. The upgrade
  // also drops the sublocation and custom name and switches secondary recording off, even where
  // the old file had them set.
  writeText(file(), R"({"version": 1, "tracks": [
    {"id": 0, "location": "Salle A", "sublocation": "Scène", "language": "FR", "customName": "Chef",
     "threshold": -42.5, "gain": 3, "trackState": 1, "secondaryRecordingEnabled": true},
    {"id": 5, "location": "Salle B", "language": "EN", "threshold": -40, "gain": 0, "trackState": 0}]})");
  test::LogCapture log;
  SettingsStore store{test::storePool()};
  const auto tracks = runSync(store.loadTracks());
  // Compares the file after a load alone: the upgrade is written back without any call to
  // saveTracks. Integers such as 3 and -40 come out as 3.0 and -40.0 because gain and threshold
  // are floating-point fields.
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

  // A second capture separates the messages of the repeat load, which finds version 2 and must
  // return the same tracks.
  test::LogCapture again;
  EXPECT_EQ(runSync(store.loadTracks()), tracks);
  EXPECT_EQ(again.find("info", "Loaded 2 tracks from ").size(), 1u);
}

TEST_F(SettingsStoreTest, AnEmptyFirstFormatFileIsUpgradedToo) {
  // Version 0 is treated as the first format too, and an empty list must still be rewritten so
  // that the version moves to 2.
  writeText(file(), R"({"version": 0, "tracks": []})");
  test::LogCapture log;
  SettingsStore store{test::storePool()};
  EXPECT_TRUE(runSync(store.loadTracks()).empty());
  EXPECT_EQ(readText(file()), "{\n  \"tracks\": [],\n  \"version\": 2\n}\n");
  EXPECT_EQ(log.find("info", "Migration complete: 0 tracks migrated").size(), 1u);
}

TEST_F(SettingsStoreTest, CurrentFilesAreReturnedExactlyAsStored) {
  // A version above 2 is read like the current one. Repeated ids, an id of 300 and an unknown
  // track state of 7 are all returned untouched, so callers cannot count on loaded tracks being
  // unique or in range.
  writeText(file(), R"({"version": 3, "tracks": [
    {"id": 300, "location": "L", "language": "FR", "threshold": -40, "gain": 0, "trackState": 7, "extra": 1},
    {"id": 300, "location": "M", "sublocation": null, "language": "EN", "threshold": -30, "gain": 1.5,
     "trackState": 0, "secondaryRecordingEnabled": true}]})");
  SettingsStore store{test::storePool()};
  const auto tracks = runSync(store.loadTracks());
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].id, 300);
  EXPECT_EQ(tracks[0].trackState, 7u);
  EXPECT_FALSE(tracks[0].secondaryRecordingEnabled);
  EXPECT_EQ(tracks[1].sublocation, std::nullopt);
  EXPECT_TRUE(tracks[1].secondaryRecordingEnabled);
}

TEST_F(SettingsStoreTest, MalformedFilesFailWithTheLoadSentence) {
  // In order: no track list, no threshold, an id too large for 16 bits, an old id that only
  // overflows once the upgrade adds 1 (65535 becomes 65536), and a location that is not text.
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
    SettingsStore store{test::storePool()};
    try {
      runSync(store.loadTracks());
      // Reached only if the load did not throw; without it a file wrongly accepted would be
      // noticed only by the copy check.
      ADD_FAILURE() << text;
    } catch (const SettingsStoreError& error) {
      // Only the opening of the message is fixed, since the remainder depends on what was wrong.
      EXPECT_TRUE(std::string(error.what()).starts_with("IO error: Failed to load settings: ")) << error.what();
    }
    ASSERT_EQ(test::corruptCopies(file()).size(), 1u) << text;
    // The copy holds the original text, so even the file that failed during its upgrade was not
    // partly rewritten first.
    EXPECT_EQ(readText(test::corruptCopies(file())[0]), text);
  }
}

TEST_F(SettingsStoreTest, TracksSurviveARestartWithTheirHardwareInput) {
  Track track;
  track.id = 3;
  track.location = "Salle";
  track.language = "FR";
  track.threshold = -35.5f;
  track.inputGain = 6.0f;
  track.hwInputLabelId = UUID::parse("6F1C2A7E-0B3D-4E58-9A61-2C4D8E0F1B37");
  track.trackState = TrackRecordingState::armed;
  track.secondaryRecordingEnabled = true;
  // Differs from the first track only in its id and missing input, so the expected file shows that
  // an unassigned input writes no key at all rather than null.
  Track unassigned = track;
  unassigned.id = 4;
  unassigned.hwInputLabelId.reset();

  SettingsStore store{test::storePool()};
  runSync(store.saveTracks({persistedTrack(track), persistedTrack(unassigned)}));
  EXPECT_EQ(readText(file()),
            "{\n"
            "  \"tracks\": [\n"
            "    {\n"
            "      \"gain\": 6.0,\n"
            "      \"hwInputLabelId\": \"6F1C2A7E-0B3D-4E58-9A61-2C4D8E0F1B37\",\n"
            "      \"id\": 3,\n"
            "      \"language\": \"FR\",\n"
            "      \"location\": \"Salle\",\n"
            "      \"secondaryRecordingEnabled\": true,\n"
            "      \"threshold\": -35.5,\n"
            "      \"trackState\": 1\n"
            "    },\n"
            "    {\n"
            "      \"gain\": 6.0,\n"
            "      \"id\": 4,\n"
            "      \"language\": \"FR\",\n"
            "      \"location\": \"Salle\",\n"
            "      \"secondaryRecordingEnabled\": true,\n"
            "      \"threshold\": -35.5,\n"
            "      \"trackState\": 1\n"
            "    }\n"
            "  ],\n"
            "  \"version\": 2\n"
            "}\n");

  // A new store stands for the restarted program: the tracks can only come from the file, not from
  // anything the saving store kept.
  const auto restored = runSync(SettingsStore(test::storePool()).loadTracks());
  ASSERT_EQ(restored.size(), 2u);
  // Compares whole tracks, so a field set above that persistedTrack or restoredTrack failed to
  // carry would show up here.
  EXPECT_EQ(restoredTrack(restored[0]), track);
  EXPECT_EQ(restoredTrack(restored[1]), unassigned);
}

// A file written before the label was kept, or holding a label that is not
// a label id, still loads: only that track comes back without its input.
TEST_F(SettingsStoreTest, AMissingOrUnreadableInputLabelLeavesOnlyThatTrackWithoutInput) {
  const struct {
    // Each text carries its own trailing comma and space, so leaving the member out still gives
    // valid JSON when the pieces are joined.
    const char* label;  // the member's text, or none for no member
    std::optional<UUID> expected;
    std::size_t warnings;
  } cases[] = {
      {nullptr, std::nullopt, 0},
      {R"("hwInputLabelId": null, )", std::nullopt, 0},
      {R"("hwInputLabelId": "6f1c2a7e-0b3d-4e58-9a61-2c4d8e0f1b37", )",
       UUID::parse("6F1C2A7E-0B3D-4E58-9A61-2C4D8E0F1B37"), 0},
      {R"("hwInputLabelId": "In 1", )", std::nullopt, 1},
      {R"("hwInputLabelId": 7, )", std::nullopt, 1},
  };
  // A null label means no input and is no cause for a warning, and a lower-case id is accepted.
  // Text that is not an id, or a number, gives one warning and no input.
  for (const auto& row : cases) {
    // The pointer has to be tested first, because building a std::string from a null pointer is
    // undefined.
    const std::string label = row.label ? row.label : "";
    writeText(file(), R"({"version": 2, "tracks": [{"id": 1, "location": "L", "language": "FR", )" + label +
                          R"("threshold": -40, "gain": 0, "trackState": 1}]})");
    test::LogCapture log;
    const auto tracks = runSync(SettingsStore(test::storePool()).loadTracks());
    ASSERT_EQ(tracks.size(), 1u) << label;
    EXPECT_EQ(tracks[0].hwInputLabelId, row.expected) << label;
    // The rest of the track has to survive: an unreadable label must not disarm it.
    EXPECT_EQ(tracks[0].trackState, TrackRecordingState::armed) << label;
    EXPECT_EQ(log.find("warning", "Stored hardware input label is not a label id; track left without input").size(),
              row.warnings)
        << label;
    // Confirms that a bad label is not treated as a malformed file, which would have moved every
    // track's settings aside.
    EXPECT_TRUE(test::corruptCopies(file()).empty()) << label;
  }
}

}  // namespace
}  // namespace zx4
