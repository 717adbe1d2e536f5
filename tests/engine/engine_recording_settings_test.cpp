/*
 * Checks how the engine takes new recording, sync and monitoring settings: what it refuses, what
 * it saves, and what then changes in the render slots, the coordinator and the time service. The
 * helpers send an update to the control strand and block until it ends, so the expectations after
 * it read a settled state. Outcomes are read from the cached settings, from the JSON file on disk
 * and from the log after a mark taken before the change. The monitoring test differs: its save
 * comes after a delay and has to be waited for.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "engine/settings_input_error.hpp"
#include "engine_fixture.hpp"
#include "save_notices.hpp"
#include "naming/file_name_pattern_error.hpp"
#include "naming/track_naming_error.hpp"
#include "ntp/time_synchronization.hpp"
#include "recording/recording_coordinator.hpp"

namespace zx4 {
namespace {

using testing_support::EngineFixture;
using testing_support::SaveNotices;

// Keeps the settings it is handed, in order, so a test can tell that a call came, how often, and
// that none came. The list has no lock: the tests read it after the blocking update has returned.
class RecordingTimeService final : public TimeSynchronization {
 public:
  boost::asio::awaitable<void> applySyncSettings(SyncSettings settings) override {
    applied.push_back(settings);
    co_return;
  }
  std::vector<SyncSettings> applied;
};

class EngineRecordingSettingsTest : public EngineFixture {
 protected:
  std::uint16_t create(std::optional<std::string> customName = std::nullopt) {
    const auto id = run([&]() -> boost::asio::awaitable<std::uint16_t> {
      const std::optional<std::string> none;
      co_return (co_await engine().createTrack(none, none, "FR"))->id;
    });
    if (customName) {
      TrackSettings name;
      name.customName = customName;
      run([&]() -> boost::asio::awaitable<void> { co_await engine().updateTrack(id, name); });
    }
    return id;
  }

  // Sets just the state in an otherwise default TrackSettings. The tests count on a recording
  // coordinator existing once this returns.
  void arm(std::uint16_t id) {
    TrackSettings arm;
    arm.trackState = TrackRecordingState::armed;
    run([&]() -> boost::asio::awaitable<void> { co_await engine().updateTrack(id, arm); });
  }

  // Starts from the cached settings so that a test changes one thing at a time. An empty pattern
  // means "keep the stored one", so withPattern("") is the neutral start for tests of other
  // fields.
  RecordingSettings withPattern(std::string pattern) {
    RecordingSettings settings = engine().cachedGlobalSettings().recording;
    settings.fileNamePattern = std::move(pattern);
    return settings;
  }

  // Gives the error's sentence, or none when the update was accepted. An exception of another type
  // is not caught here: it comes out of run() and fails the test, so naming Error also checks the
  // type.
  template <typename Error = std::exception>
  std::optional<std::string> applyRefused(RecordingSettings settings) {
    return errorOf<Error>([this, settings]() -> boost::asio::awaitable<void> {
      co_await engine().updateRecordingSettings(settings);
    });
  }

  void apply(RecordingSettings settings) {
    run([&]() -> boost::asio::awaitable<void> { co_await engine().updateRecordingSettings(settings); });
  }

  // Reads the file afresh on each call, past the engine's cache. A missing file makes the parse
  // throw, so call it after a save has ended.
  nlohmann::json savedSettings() {
    std::ifstream file(stateFile("global-settings.json"));
    return nlohmann::json::parse(file)["settings"];
  }

  // Track ids start at 1 and slots at 0, so track 1 is tracks[0]; an id of 0 must not be passed.
  const render::TrackSlotState& slot(std::uint16_t id) { return engine().renderState().state()->tracks[id - 1]; }
};

TEST_F(EngineRecordingSettingsTest, AnEmptyPatternKeepsTheStoredOneAndStillDropsTheCoordinator) {
  const auto id = create();
  apply(withPattern("{track}-{date}-{time}.{ext}"));
  arm(id);
  // Without a coordinator here, finding none at the end would prove nothing.
  ASSERT_TRUE(engine().recordingCoordinator());
  RecordingSettings settings = withPattern("");
  settings.fsyncIntervalSeconds = 3.0;
  settings.attackTimeMs = 10.0f;
  const auto mark = logMark();
  apply(settings);
  EXPECT_EQ(engine().cachedGlobalSettings().recording.fileNamePattern, "{track}-{date}-{time}.{ext}");
  EXPECT_EQ(savedSettings()["recording"]["fileNamePattern"], "{track}-{date}-{time}.{ext}");
  // The new interval reaches the live coordinator, which is then dropped.
  const auto messages = messagesSince(mark);
  const auto pushed = std::find(messages.begin(), messages.end(), "Fsync interval pushed to active recorders");
  const auto dropped = std::find(messages.begin(), messages.end(), "RecordingCoordinator invalidated for new settings");
  // A message that was not logged yields end(). This line fails if the push is missing and the
  // next if the drop is, so the two together prove both messages and their order.
  EXPECT_LT(pushed, dropped);
  EXPECT_NE(dropped, messages.end());
  EXPECT_FALSE(engine().recordingCoordinator());
  EXPECT_EQ(slot(id).ringBuffer.load(), nullptr);
  // The track stays armed although its ring buffer went with the coordinator.
  EXPECT_EQ(slot(id).trackState.load(), TrackRecordingState::armed);
  // 10 ms at 48 samples per millisecond.
  EXPECT_EQ(slot(id).attackTimeSamples.load(), 480u);
  EXPECT_EQ(countSince(mark, "Threshold gate timing propagated to tracks"), 1);
  EXPECT_EQ(countSince(mark, "Recording settings updated"), 1);
}

TEST_F(EngineRecordingSettingsTest, APatternThatDoesNotTellTwoTracksApartIsRefused) {
  create();
  create();
  // Returns the kind of the error, which errorOf cannot give as it keeps the sentence alone. The
  // error is caught on the strand here too.
  const auto refusedAs = [&](const char* pattern) {
    return run([&]() -> boost::asio::awaitable<std::optional<TrackNamingErrorCase>> {
      try {
        co_await engine().updateRecordingSettings(withPattern(pattern));
      } catch (const TrackNamingError& error) {
        co_return error.kind();
      }
      co_return std::nullopt;
    });
  };
  const auto mark = logMark();
  // Both tracks were created with language "FR", so {lang} gives them the same file name.
  EXPECT_EQ(refusedAs("{lang}-{date}-{time}.{ext}"), TrackNamingErrorCase::patternDoesNotDiscriminate);
  EXPECT_EQ(countSince(mark, "File name pattern refused: it does not distinguish two tracks"), 1);
  // Two tracks whose display names are equal.
  for (std::uint16_t id : {1, 2}) {
    // The two tracks created above are expected to have ids 1 and 2. Once both are called "Voice",
    // a pattern built on {trackname} is refused for a reason of its own: the names clash, not the
    // pattern.
    TrackSettings name;
    name.customName = "Voice";
    run([&]() -> boost::asio::awaitable<void> { co_await engine().updateTrack(id, name); });
  }
  EXPECT_EQ(refusedAs("{trackname}-{date}-{time}.{ext}"), TrackNamingErrorCase::tracksShareTheSameName);
  EXPECT_EQ(engine().cachedGlobalSettings().recording.fileNamePattern, "{location}-{date}-{time}.{ext}");
  // A refusal comes before the save, so the file has not even been created.
  EXPECT_FALSE(std::filesystem::exists(stateFile("global-settings.json")));
}

TEST_F(EngineRecordingSettingsTest, UnsafeValuesAreRefusedBeforeAnythingChanges) {
  const auto id = create();
  arm(id);
  EXPECT_TRUE(applyRefused<FileNamePatternError>(withPattern("{nothing}.{ext}")));
  // The pattern is left neutral here and below, so the one bad field must be what causes the
  // refusal.
  RecordingSettings relative = withPattern("");
  relative.primaryPath = "Recordings";
  EXPECT_EQ(applyRefused<SettingsInputError>(relative),
            "primaryPath must be an absolute folder or start with ~/ (got 'Recordings')");
  RecordingSettings endless = withPattern("");
  // 2e7 ms is 20,000 seconds, more than five hours.
  endless.releaseTimeMs = 2e7f;
  EXPECT_TRUE(applyRefused<SettingsInputError>(endless));
  RecordingSettings negative = withPattern("");
  negative.attackTimeMs = -1.0f;
  EXPECT_TRUE(applyRefused<RecordingSettings::ValidationError>(negative));
  // An accepted change would have dropped the coordinator; its presence shows that the refusals
  // came before that step.
  EXPECT_TRUE(engine().recordingCoordinator());
  EXPECT_EQ(engine().cachedGlobalSettings().recording, RecordingSettings{});
}

TEST_F(EngineRecordingSettingsTest, AFailedSaveReachesTheCallerAndPutsThePreviousSettingsBack) {
  std::ofstream(home_.path() / ".zx4").put('x');  // the state folder cannot be made
  // The tracks file belongs in the same blocked folder, yet creating a track is expected to
  // succeed.
  const auto id = create();
  auto service = std::make_shared<RecordingTimeService>();
  engine().setTimeSynchronization(service);

  RecordingSettings settings = withPattern("");
  settings.releaseTimeMs = 100.0f;
  EXPECT_TRUE(applyRefused(settings));
  EXPECT_EQ(engine().cachedGlobalSettings().recording.releaseTimeMs, 2000.0f);
  // 2000 ms times 48 samples; the refused 100 ms would have left 4800.
  EXPECT_EQ(slot(id).releaseTimeSamples.load(), 96000u);  // the previous 2 s again

  SyncSettings sync;
  sync.ntpServer = "127.0.0.1";
  EXPECT_TRUE(errorOf<std::exception>([&]() -> boost::asio::awaitable<void> {
    co_await engine().updateSyncSettings(sync);
  }));
  EXPECT_EQ(engine().cachedGlobalSettings().sync, SyncSettings{});
  // The service must not run on settings that could not be saved.
  EXPECT_TRUE(service->applied.empty());
}

TEST_F(EngineRecordingSettingsTest, SyncSettingsAreSavedThenHandedToTheTimeService) {
  auto service = std::make_shared<RecordingTimeService>();
  engine().setTimeSynchronization(service);
  SyncSettings sync;
  sync.ntpServer = "127.0.0.1";
  sync.ntpIntervalMinutes = 5;
  sync.ntpEnabled = false;
  const auto mark = logMark();
  run([&]() -> boost::asio::awaitable<void> { co_await engine().updateSyncSettings(sync); });
  EXPECT_EQ(savedSettings()["sync"]["ntpServer"], "127.0.0.1");
  // One element: the settings were handed over once, and unchanged.
  EXPECT_EQ(service->applied, (std::vector<SyncSettings>{sync}));
  const auto entries = entriesSince(mark);
  const auto logged = std::find_if(entries.begin(), entries.end(),
                                   [](const LogEntry& entry) { return entry.message == "Sync settings updated"; });
  ASSERT_NE(logged, entries.end());
  std::vector<std::pair<std::string, std::string>> metadata;
  for (const auto& [key, value] : logged->metadata) metadata.emplace_back(key, value);
  // Compared as a vector, so the order of the fields counts as well as their text.
  EXPECT_EQ(metadata, (std::vector<std::pair<std::string, std::string>>{
                          {"ntpServer", "127.0.0.1"}, {"ntpIntervalMinutes", "5"}, {"ntpEnabled", "false"}}));
}

// The time of the last change is taken before it, on the strand that runs
// the burst, so a slow machine can only put the save later than that.
TEST_F(EngineRecordingSettingsTest, MonitoringChangesInABurstAreSavedOnceHalfASecondAfterTheLast) {
  using Clock = SaveNotices::Clock;
  const auto saves = SaveNotices::install(engine());
  const auto last = run([&]() -> boost::asio::awaitable<Clock::time_point> {
    Clock::time_point before;
    for (int i = 0; i < 3; ++i) {
      // The sleep blocks the strand itself, so no save can slip in between the changes; the 100 ms
      // gaps also stay well under the half-second delay.
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      before = Clock::now();
      engine().setMonitoringEnabled(i % 2 == 0);
    }
    co_return before;
  });
  ASSERT_TRUE(saves->waitForEndedSaves(1));
  const auto starts = saves->starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_GE(starts[0] - last, std::chrono::milliseconds(500));
  // The three changes are on, off, on, so the file must hold the last one.
  EXPECT_EQ(savedSettings()["monitoringEnabled"], true);
}

}  // namespace
}  // namespace zx4
