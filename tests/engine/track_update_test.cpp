#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <thread>

#include "engine/settings_input_error.hpp"
#include "simulated_engine_fixture.hpp"
#include "naming/declared_couples.hpp"
#include "naming/track_naming_error.hpp"
#include "recording/recording_coordinator.hpp"
#include "recording/recording_coordinator_error.hpp"
#include "recording/writer_error.hpp"
#include "settings/held_file_io.hpp"

namespace zx4 {
namespace {

using testing_support::kInterface;
using testing_support::SimulatedEngineFixture;

// A change of the fields `set` writes, the others absent.
template <typename Set>
TrackSettings change(Set set) {
  TrackSettings settings;
  set(settings);
  return settings;
}

// On the simulated machine, which a test starts the engine on when it needs
// the engine running.
class TrackUpdateTest : public SimulatedEngineFixture {
 protected:
  std::uint16_t create(std::optional<std::string> location = std::nullopt,
                       std::optional<std::string> sublocation = std::nullopt, std::string language = "FR") {
    return run([&]() -> boost::asio::awaitable<std::uint16_t> {
      co_return (co_await engine().createTrack(location, sublocation, language))->id;
    });
  }

  bool update(std::uint16_t id, TrackSettings settings) {
    return run([&]() -> boost::asio::awaitable<bool> { co_return co_await engine().updateTrack(id, settings); });
  }

  template <typename Error>
  std::optional<std::string> refusal(std::uint16_t id, TrackSettings settings) {
    return errorOf<Error>([this, id, settings]() -> boost::asio::awaitable<void> {
      co_await engine().updateTrack(id, settings);
    });
  }

  const render::TrackSlotState& slot(std::uint16_t id) { return engine().renderState().state()->tracks[id - 1]; }
};

TEST_F(TrackUpdateTest, AnEmptyChangeWritesNothingToTheSlotButSavesAndAnswersTrue) {
  const auto id = create();
  const auto threshold = slot(id).threshold.load();
  const auto attack = slot(id).attackTimeSamples.load();
  std::filesystem::remove(stateFile("settings.json"));
  EXPECT_TRUE(update(id, {}));
  EXPECT_EQ(slot(id).threshold.load(), threshold);
  EXPECT_EQ(slot(id).attackTimeSamples.load(), attack);
  EXPECT_TRUE(std::filesystem::exists(stateFile("settings.json")));
  EXPECT_FALSE(update(42, {}));
}

// Changes asked while the tracks file is being written share the one save
// that follows it, and each answer waits for a save that holds its change.
TEST_F(TrackUpdateTest, ChangesAskedDuringASaveShareTheSaveThatFollowsIt) {
  auto io = std::make_shared<test::HeldFileIO>();
  setTracksFileIO(io);
  std::vector<std::uint16_t> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(create());
  const int before = io->arrived();
  io->hold();
  std::vector<std::future<bool>> answers;
  for (const auto id : ids) {
    auto lower = [this, id]() -> boost::asio::awaitable<bool> {
      co_return co_await engine().updateTrack(id, change([](TrackSettings& s) { s.threshold = -20.0f; }));
    };
    answers.push_back(boost::asio::co_spawn(runtime_.control(), std::move(lower), boost::asio::use_future));
  }
  ASSERT_TRUE(io->awaitArrivals(before + 1));
  run([]() -> boost::asio::awaitable<void> { co_return; });  // every change has reached its save by now
  for (auto& answer : answers) EXPECT_NE(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  io->open();
  for (auto& answer : answers) {
    ASSERT_EQ(answer.wait_for(test::kHeldPatience), std::future_status::ready);
    EXPECT_TRUE(answer.get());
  }
  EXPECT_EQ(io->arrived() - before, 2);  // the held save, then one for the three changes behind it
  const auto saved = run([&]() -> boost::asio::awaitable<std::vector<PersistedTrack>> {
    SettingsStore store(test::storePool(), stateFile("settings.json"));
    co_return co_await store.loadTracks();
  });
  ASSERT_EQ(saved.size(), ids.size());
  for (const auto& track : saved) EXPECT_FLOAT_EQ(track.threshold, -20.0f) << track.id;
}

TEST_F(TrackUpdateTest, LevelsGateTimesAndStateReachTheSlot) {
  const auto id = create();
  TrackSettings settings;
  settings.threshold = -20.0f;
  settings.inputGain = -6.0f;
  settings.attackTimeMs = 10.0f;
  settings.releaseTimeMs = 250.0f;
  settings.trackState = TrackRecordingState::armed;
  EXPECT_TRUE(update(id, settings));
  EXPECT_NEAR(slot(id).threshold.load(), 0.1f, 1e-6f);
  EXPECT_NEAR(slot(id).gain.load(), std::pow(10.0f, -6.0f / 20.0f), 1e-6f);
  EXPECT_EQ(slot(id).attackTimeSamples.load(), 480u);  // 48 kHz until a device runs
  EXPECT_EQ(slot(id).releaseTimeSamples.load(), 12000u);
  EXPECT_EQ(slot(id).trackState.load(), TrackRecordingState::armed);
  EXPECT_EQ(engine().trackTable().tracks().at(id).trackState, TrackRecordingState::armed);
  EXPECT_TRUE(engine().recordingCoordinator()->hasRecorder(id));  // arming prepares
}

TEST_F(TrackUpdateTest, ValuesTheEngineCannotApplyAreRefusedBeforeAnythingChanges) {
  const auto id = create();
  const float infinity = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    TrackSettings settings;
    const char* sentence;
  } rows[] = {
      {change([](TrackSettings& s) { s.trackState = 2u; }),
       "trackState 2 cannot be requested: use 0 (idle), 1 (armed) or 3 (manual recording); only the "
       "threshold gate enters state 2"},
      {change([](TrackSettings& s) { s.trackState = 4u; }),
       "trackState 4 cannot be requested: use 0 (idle), 1 (armed) or 3 (manual recording); only the "
       "threshold gate enters state 2"},
      {change([&](TrackSettings& s) { s.threshold = nan; }), "threshold must be a finite number of dB no greater than 770 (got nan)"},
      {change([&](TrackSettings& s) { s.inputGain = infinity; }), "inputGain must be a finite number of dB no greater than 770 (got inf)"},
      {change([](TrackSettings& s) { s.inputGain = 800.0f; }), "inputGain must be a finite number of dB no greater than 770 (got 800.0)"},
      {change([](TrackSettings& s) { s.attackTimeMs = -1.0f; }),
       "attackTimeMs must be a finite number of milliseconds from 0 to 11184810 (got -1.0)"},
      {change([](TrackSettings& s) { s.releaseTimeMs = 2e7f; }),
       "releaseTimeMs must be a finite number of milliseconds from 0 to 11184810 (got 2e+07)"},
  };
  for (const auto& row : rows) {
    TrackSettings settings = row.settings;
    settings.language = "EN";  // would change if the refusal came too late
    EXPECT_EQ(refusal<SettingsInputError>(id, settings), row.sentence);
  }
  EXPECT_EQ(engine().trackTable().tracks().at(id).language, "FR");
  EXPECT_EQ(slot(id).trackState.load(), TrackRecordingState::idle);
  EXPECT_FALSE(engine().recordingCoordinator());
}

TEST_F(TrackUpdateTest, TheLocationCheckComesFirstAndASublocationCannotBeClearedAlone) {
  declareHall();
  const auto first = create(std::string("Hall"), std::string("A"));
  const auto second = create(std::string("Hall"), std::string("B"));
  TrackSettings clear;
  clear.clearSublocation = true;
  EXPECT_EQ(refusal<TrackLocationError>(second, clear),
            "Location 'Hall' has no sublocation: a location is a couple, location and sublocation. "
            "Pick a sublocation declared under 'Hall' in the location registry (Settings \u2192 "
            "Locations).");
  // Under a pattern of the language alone the change below would also
  // collide with track 1: the location error answers.
  engine().mutableGlobalSettings().recording.fileNamePattern = "{lang}-{date}-{time}.{ext}";
  TrackSettings undeclared;
  undeclared.sublocation = "C";
  const auto mark = logMark();
  EXPECT_TRUE(refusal<TrackLocationError>(second, undeclared));
  EXPECT_EQ(countSince(mark, "Track write refused: location not declared"), 1);
  EXPECT_EQ(countSince(mark, "Track write refused: file name collision"), 0);
  EXPECT_EQ(engine().trackTable().tracks().at(second).sublocation, "B");
  EXPECT_EQ(engine().trackTable().tracks().at(first).sublocation, "A");
}

TEST_F(TrackUpdateTest, OnlyACollisionThatInvolvesTheTrackIsRefused) {
  declareHall();
  create(std::string("Hall"), std::string("A"));
  const auto second = create(std::string("Hall"), std::string("B"));
  const auto mark = logMark();
  const auto sentence = refusal<TrackNamingError>(second, change([](TrackSettings& s) { s.sublocation = "A"; }));
  ASSERT_TRUE(sentence);
  EXPECT_NE(sentence->find("share the same track name"), std::string::npos) << *sentence;
  EXPECT_EQ(countSince(mark, "Track write refused: file name collision"), 1);
  EXPECT_EQ(engine().trackTable().tracks().at(second).sublocation, "B");

  // Under a pattern of the language alone every "FR" track shares a name:
  // track 1 may still leave them, track 2 may not join it.
  engine().mutableGlobalSettings().recording.fileNamePattern = "{lang}-{date}-{time}.{ext}";
  create();
  EXPECT_TRUE(update(1, change([](TrackSettings& s) { s.language = "DE"; })));
  const auto discriminates = refusal<TrackNamingError>(second, change([](TrackSettings& s) { s.language = "DE"; }));
  ASSERT_TRUE(discriminates);
  EXPECT_NE(discriminates->find("does not tell"), std::string::npos) << *discriminates;
  EXPECT_EQ(engine().trackTable().tracks().at(second).language, "FR");
}

TEST_F(TrackUpdateTest, DisarmingHandsBackTheRecorder) {
  const auto id = create();
  EXPECT_TRUE(update(id, change([](TrackSettings& s) { s.trackState = TrackRecordingState::armed; })));
  EXPECT_TRUE(update(id, change([](TrackSettings& s) { s.trackState = TrackRecordingState::idle; })));
  EXPECT_EQ(slot(id).trackState.load(), TrackRecordingState::idle);
  // Released, but still registered with the coordinator.
  EXPECT_EQ(engine().recordingCoordinator()->recorder(id), nullptr);
  EXPECT_TRUE(engine().recordingCoordinator()->hasRecorder(id));
  // An unchanged secondary flag never reaches the coordinator; a changed
  // one finds no recorder and takes effect at the next arm.
  const auto mark = logMark();
  EXPECT_TRUE(update(id, change([](TrackSettings& s) { s.secondaryRecordingEnabled = false; })));
  EXPECT_EQ(countSince(mark, "setSecondaryEnabled no recorder for track"), 0);
  EXPECT_TRUE(update(id, change([](TrackSettings& s) { s.secondaryRecordingEnabled = true; })));
  EXPECT_EQ(countSince(mark, "setSecondaryEnabled no recorder for track"), 1);
}

TEST_F(TrackUpdateTest, ArmingFailsWhenNoRingCanBeMadeAndTheTrackStaysIdle) {
  const auto id = create();
  engine().mutableGlobalSettings().recording.prerollSeconds = 1e12f;  // no memory can hold its ring
  TrackSettings arm;
  arm.trackState = TrackRecordingState::armed;
  arm.threshold = -10.0f;
  const auto mark = logMark();
  EXPECT_EQ(refusal<RecordingCoordinatorError>(id, arm), "Failed to create ring buffer for track 1");
  EXPECT_EQ(countSince(mark, "Failed to prepare track for recording"), 1);
  EXPECT_EQ(slot(id).trackState.load(), TrackRecordingState::idle);
  EXPECT_EQ(engine().trackTable().tracks().at(id).trackState, TrackRecordingState::idle);
  EXPECT_EQ(engine().trackTable().tracks().at(id).threshold, -40.0f);
  EXPECT_NEAR(slot(id).threshold.load(), 0.01f, 1e-6f);
}

TEST_F(TrackUpdateTest, GlobalLevelsAreCheckedToo) {
  create();
  EXPECT_TRUE(errorOf<SettingsInputError>([this]() -> boost::asio::awaitable<void> {
    const TrackSettings levels = change([](TrackSettings& s) { s.threshold = std::numeric_limits<float>::quiet_NaN(); });
    co_await engine().updateAllTracks(levels);
  }));
  EXPECT_EQ(engine().trackTable().tracks().at(1).threshold, -40.0f);
}

// A start's new state reaches the render slot only once the take runs:
// while the files open, the audio thread and the activity report still see
// the state the track had, so a start that fails never shows as recording.
// The recording folder lies under a regular file, which root cannot get
// past either; the blocking pool is held so the open waits to be watched.
// The engine runs: a stopped one opens no file for a take.
TEST_F(TrackUpdateTest, AStartThatFailsNeverShowsItsStateInTheSlot) {
  start(kInterface, kInterface);
  std::ofstream(home_.path() / "blocked") << "a file, not a folder";
  engine().mutableGlobalSettings().recording.primaryPath = (home_.path() / "blocked" / "takes").string();
  for (const std::uint32_t from : {TrackRecordingState::idle, TrackRecordingState::armed}) {
    const auto id = create();
    if (from == TrackRecordingState::armed) {
      ASSERT_TRUE(update(id, change([](TrackSettings& s) { s.trackState = TrackRecordingState::armed; })));
    }
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    for (int i = 0; i < 8; ++i) boost::asio::post(runtime_.blocking().executor(), [released] { released.wait(); });
    const auto mark = logMark();
    auto failure = boost::asio::co_spawn(
        runtime_.control(),
        [this, id]() -> boost::asio::awaitable<std::string> {
          try {
            co_await engine().updateTrack(id, change([](TrackSettings& s) { s.trackState = TrackRecordingState::manualRecording; }));
          } catch (const WriterError& error) {
            co_return error.what();
          }
          co_return "";
        },
        boost::asio::use_future);
    // The coordinator logs this on its way to opening the files.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (countSince(mark, "Recorder already exists for track") == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(slot(id).trackState.load(), from) << "from " << from;
    release.set_value();
    EXPECT_NE(failure.get().find("Not a directory"), std::string::npos) << "from " << from;
    EXPECT_EQ(slot(id).trackState.load(), from) << "from " << from;
    EXPECT_EQ(engine().trackTable().tracks().at(id).trackState, from) << "from " << from;
    EXPECT_EQ(countSince(mark, "Failed to start manual recording"), 1) << "from " << from;
  }
}

}  // namespace
}  // namespace zx4
