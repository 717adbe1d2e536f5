/*
 * Drives preview, update and reloadRegistry with a real store on a temporary folder and an engine
 * that the tests script. An update is checked against the engine's tracks and its armed or
 * recording counts, saved to the store and only then handed to the engine. A reload takes the same
 * path from the file on disk. The refusal tests therefore look at the engine's adoption count and
 * the store's convention together, since neither may move alone. Store and operations are reached
 * through the runtime's strand, while the engine's fields are set directly between calls.
 */
#include "naming/location_convention_operations.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "naming/location_reload_error.hpp"
#include "naming/track_naming_error.hpp"
#include "naming_test_support.hpp"
#include "support/temporary_folder.hpp"

namespace zx4 {
namespace {

using testing::makeTrack;
using testing::runOnStrand;

// The engine as the convention operations see it: a track table, a stored
// pattern, a convention and engaged-track counts that a test can script.
class ScriptedEngine final : public LocationConventionHost {
 public:
  std::vector<Track> tracksForNaming() const override { return tracks; }
  std::string storedFileNamePattern() const override { return fileNamePattern; }
  const LocationConvention& locationConvention() const override { return convention; }
  EngagedTrackCounts engagedTrackCounts() const override {
    // Each call moves one step through the script and then stays on the last entry: with {0, 0},
    // {1, 0} the first reading is idle and later ones see a track armed. The list must hold at
    // least one entry, or the subtraction would wrap.
    const auto index = std::min(engagedReads++, engaged.size() - 1);
    return engaged[index];
  }
  void adoptLocationConvention(const LocationConvention& adopted) override {
    convention = adopted;
    ++adoptions;
  }

  std::vector<Track> tracks;
  std::string fileNamePattern;
  LocationConvention convention = LocationConvention::defaultConvention();
  std::vector<EngagedTrackCounts> engaged{{}};  // successive readings; the last one repeats
  // Mutable because the const reading advances it. A test that installs a new script after earlier
  // readings has to set it back to 0 to start from the first entry.
  mutable std::size_t engagedReads = 0;
  // Tells a convention handed over again from one never handed over, which comparing patterns
  // could not.
  int adoptions = 0;
};

const char* kNothingDeclared =
    "Nothing declared yet \u2014 declare a location and a sublocation to see how a location will "
    "read (Settings \u2192 Locations).";

class LocationConventionOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first, as the load below is run on the strand.
    runtime.startControlThread();
    runOnStrand(runtime, store.load());
  }

  void declare(const std::string& location, const std::string& sublocation) {
    const Location top{UUID::random(), location, location, std::nullopt, 0};
    // The parent is saved before its child, which refers to it by id.
    runOnStrand(runtime, store.add(top));
    runOnStrand(runtime, store.add(Location{UUID::random(), sublocation, sublocation, top.id, 0}));
  }

  LocationConventionPreview preview(const std::string& pattern) {
    // The closure is a temporary whose captures the coroutine uses while it runs. That holds
    // because runOnStrand returns the coroutine's result, so it has finished before the full
    // expression ends and the closure goes.
    return runOnStrand(runtime, [&]() -> asio::awaitable<LocationConventionPreview> {
      co_return operations.preview(pattern);
    }());
  }

  LocationConvention update(const std::string& pattern) {
    return runOnStrand(runtime, operations.update(pattern));
  }

  template <typename Error, typename Inspect>
  std::string refused(const std::string& pattern, Inspect inspect) {
    // Tests compare the returned text with "": an expected refusal gives the empty string, and
    // `inspect` gets the error for closer checks.
    return testing::refusal<Error>(runtime, operations.update(pattern), inspect);
  }

  std::filesystem::path file() const { return folder.path() / "state" / "locations.json"; }

  // The registry file as an operator might leave it: one location and
  // `convention`.
  void writeFile(const std::string& convention) {
    LocationsFile edited;
    edited.convention = LocationConvention(convention);
    edited.locations = {Location{UUID::random(), "Edited", "E", std::nullopt, 0}};
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // reload reads it.
    std::ofstream(file()) << encodeLocationsFile(edited);
  }

  std::vector<std::string> locationNames() {
    return runOnStrand(runtime, [&]() -> asio::awaitable<std::vector<std::string>> {
      std::vector<std::string> names;
      for (const auto& location : store.all()) names.push_back(location.name);
      co_return names;
    }());
  }

  std::string storedConvention() {
    return runOnStrand(runtime, [&]() -> asio::awaitable<std::string> {
      co_return store.convention().pattern();
    }());
  }

  // Order matters: members are destroyed in reverse, so the operations go before the engine and
  // store they refer to, and the store before the runtime whose blocking pool it was given.
  Runtime runtime;
  test::TemporaryFolder folder;
  LocationStore store{runtime.blocking(), folder.path() / "state" / "locations.json"};
  ScriptedEngine engine;
  LocationConventionOperations operations{engine, store,
                                          std::make_shared<FrozenClock>(testing::fixedInstant())};
};

TEST_F(LocationConventionOperationsTest, PreviewsHowLocationsWouldRead) {
  // For a preview an empty pattern means the default convention, whereas update refuses it.
  EXPECT_EQ(preview(""), (LocationConventionPreview{"{location}-{sublocation}", std::nullopt, false,
                                                    kNothingDeclared}));

  declare("Aud", "01");
  EXPECT_EQ(preview("{sublocation}.{location}"),
            (LocationConventionPreview{"{sublocation}.{location}",
                                       LocationConventionPreview::Sample{"Aud", "01", "01.Aud"},
                                       false, "Locations read as '01.Aud'."}));

  // {site} and {room} read as location and sublocation. The preview keeps the pattern as typed;
  // update stores it rewritten with the current token names.
  const auto legacy = preview("{site}-{room}");
  EXPECT_EQ(legacy.pattern, "{site}-{room}");
  EXPECT_EQ(legacy.described, "Locations read as 'Aud-01'.");

  const auto unknown = preview("{location}-{floor}");
  EXPECT_TRUE(unknown.faulty);
  EXPECT_FALSE(unknown.sample);
  EXPECT_TRUE(unknown.described.starts_with("Location convention '{location}-{floor}' is refused"));
}

TEST_F(LocationConventionOperationsTest, PreviewFlagsAConventionThatMergesTwoTracks) {
  declare("Aud", "01");
  // Without the sublocation both tracks become "Aud fr". The engine's stored file name pattern is
  // empty, so the default applies and gives both the same file.
  engine.tracks = {makeTrack(1, "Aud", "01"), makeTrack(2, "Aud", "02")};
  const auto merged = preview("{location}");
  EXPECT_TRUE(merged.faulty);
  EXPECT_EQ(merged.sample, (LocationConventionPreview::Sample{"Aud", "01", "Aud"}));
  EXPECT_EQ(merged.described,
            "track 1 ('Aud fr') and track 2 ('Aud fr') share the same track name and would both "
            "write 'Aud-20240305-070809.wav'. Rename one of them, or use a file name pattern that "
            "contains {track}.");

  // With {track} the files start with 001 and 002, so sharing a track name is no longer a fault.
  engine.fileNamePattern = "{track}-{location}-{date}";
  EXPECT_FALSE(preview("{location}").faulty);
}

TEST_F(LocationConventionOperationsTest, UpdateStoresThenHandsTheConventionToTheEngine) {
  const auto adopted = update("{room}.{site}");
  EXPECT_EQ(adopted.pattern(), "{sublocation}.{location}");
  EXPECT_EQ(engine.convention.pattern(), "{sublocation}.{location}");
  EXPECT_EQ(engine.adoptions, 1);
  EXPECT_EQ(storedConvention(), "{sublocation}.{location}");
}

TEST_F(LocationConventionOperationsTest, RefusedUpdatesChangeNothing) {
  engine.tracks = {makeTrack(1, "Aud", "01"), makeTrack(2, "Aud", "02")};
  // Neither pattern gets as far as the comparison of tracks: one is empty, the other has an
  // unknown token.
  for (const auto* pattern : {"", "{floor}"}) {
    EXPECT_EQ(refused<LocationConventionError>(pattern, [](const auto&) {}), "");
  }
  EXPECT_EQ(refused<TrackNamingError>("{location}",
                                      [](const TrackNamingError& error) {
                                        EXPECT_EQ(error.kind(),
                                                  TrackNamingErrorCase::tracksShareTheSameName);
                                      }),
            "");
  EXPECT_EQ(engine.adoptions, 0);
  EXPECT_EQ(storedConvention(), "{location}-{sublocation}");
}

TEST_F(LocationConventionOperationsTest, RefusesWhileTracksAreArmedOrRecording) {
  // One armed and two recording: different numbers, so swapped fields in the error would show.
  engine.engaged = {{1, 2}};
  EXPECT_EQ(refused<LocationConventionChangeError>(
                "{sublocation}.{location}",
                [](const LocationConventionChangeError& error) {
                  EXPECT_STREQ(error.what(),
                               "Cannot change location convention while recording or armed");
                  EXPECT_EQ(error.armedTracks(), 1);
                  EXPECT_EQ(error.recordingTracks(), 2);
                }),
            "");
  EXPECT_EQ(engine.adoptions, 0);
  EXPECT_EQ(storedConvention(), "{location}-{sublocation}");
}

TEST_F(LocationConventionOperationsTest, PutsTheStoreBackWhenATrackArmsDuringTheSave) {
  // The reading before the save finds nothing engaged and lets it go ahead; the one after it finds
  // an armed track. By then the store already holds the new convention, so it has to be restored.
  engine.engaged = {{0, 0}, {1, 0}};
  EXPECT_EQ(refused<LocationConventionChangeError>("{sublocation}.{location}", [](const auto&) {}),
            "");
  EXPECT_EQ(engine.adoptions, 0);
  EXPECT_EQ(storedConvention(), "{location}-{sublocation}");
}

TEST_F(LocationConventionOperationsTest, AFailedSaveLeavesEveryCopyAsItWas) {
  std::filesystem::rename(folder.path() / "state", folder.path() / "moved");
  // A plain file now stands where the folder was, so the path below it can be neither opened nor
  // created.
  std::ofstream(folder.path() / "state") << "not a folder";
  EXPECT_EQ(refused<LocationStoreError>("{sublocation}.{location}",
                                        [](const LocationStoreError& error) {
                                          EXPECT_TRUE(std::string(error.what())
                                                          .starts_with("IO error: Failed to save "
                                                                       "locations: "));
                                        }),
            "");
  EXPECT_EQ(engine.adoptions, 0);
  EXPECT_EQ(engine.convention, LocationConvention::defaultConvention());
  EXPECT_EQ(storedConvention(), "{location}-{sublocation}");
}

TEST_F(LocationConventionOperationsTest, AReloadHandsTheFilesConventionToTheEngine) {
  writeFile("{sublocation}.{location}");
  // True means that the engine was given a new convention; the unchanged reload further down
  // returns false.
  EXPECT_TRUE(runOnStrand(runtime, operations.reloadRegistry()));
  EXPECT_EQ(engine.convention.pattern(), "{sublocation}.{location}");
  EXPECT_EQ(engine.adoptions, 1);
  EXPECT_EQ(locationNames(), std::vector<std::string>{"Edited"});

  // The same convention again changes nothing in the engine, even while a
  // track is armed.
  engine.engaged = {{1, 0}};
  EXPECT_FALSE(runOnStrand(runtime, operations.reloadRegistry()));
  EXPECT_EQ(engine.adoptions, 1);
}

TEST_F(LocationConventionOperationsTest, AReloadTheEngineCannotTakeChangesNothing) {
  declare("Aud", "01");
  engine.tracks = {makeTrack(1, "Aud", "01"), makeTrack(2, "Aud", "02")};
  struct Case {
    std::string convention;
    std::vector<EngagedTrackCounts> engaged;
    LocationReloadErrorCase refusal;
  };
  // The second convention keeps the tracks apart as "01.Aud" and "02.Aud", so only the recording
  // track can refuse it. The first has nothing engaged, so only the collision can.
  const std::vector<Case> cases{
      {"{location}", {{}}, LocationReloadErrorCase::conventionCollides},
      {"{sublocation}.{location}", {{0, 1}}, LocationReloadErrorCase::recordingActive},
  };
  for (const auto& [convention, engaged, refusal] : cases) {
    writeFile(convention);
    engine.engaged = engaged;
    engine.engagedReads = 0;
    // Qualified because the loop's own `refusal` hides the helper's name.
    EXPECT_EQ(testing::refusal<LocationReloadError>(
                  runtime, operations.reloadRegistry(),
                  [&](const LocationReloadError& error) {
                    EXPECT_EQ(error.kind(), refusal);
                    EXPECT_EQ(error.httpStatus().code, 409);
                    EXPECT_NE(std::string(error.what()).find("'" + convention + "'"), std::string::npos);
                  }),
              "")
        << convention;
    EXPECT_EQ(engine.adoptions, 0);
    EXPECT_EQ(storedConvention(), "{location}-{sublocation}");
    // The file names a single location, "Edited", so finding the declared ones shows that the
    // refused content did not stay in the store.
    EXPECT_EQ(locationNames(), (std::vector<std::string>{"Aud", "01"}));
  }
}

TEST_F(LocationConventionOperationsTest, AReloadRefusedAfterWritingTheDefaultsWritesTheRegistryBack) {
  declare("Aud", "01");
  // Set directly, so the store keeps the default convention and the adoption count stays at 0. The
  // difference makes the defaults a change for the engine, and so something it can refuse.
  engine.convention = LocationConvention("{sublocation}.{location}");
  std::filesystem::remove(file());
  // A track arms while the defaults are being written.
  engine.engaged = {{0, 0}, {1, 0}};
  EXPECT_EQ(testing::refusal<LocationReloadError>(runtime, operations.reloadRegistry(), [](const auto&) {}),
            "");
  EXPECT_EQ(engine.adoptions, 0);
  EXPECT_EQ(locationNames(), (std::vector<std::string>{"Aud", "01"}));
  std::ifstream in(file());
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Reads the file itself, not the store: the location and its sublocation must be back on disk,
  // or the next load would find only the defaults.
  EXPECT_EQ(parseLocationsFile(text).locations.size(), 2u);
}

}  // namespace
}  // namespace zx4
