/*
 * Checks how stored tracks, global settings and input labels reach the engine's track table and
 * render slots, and how global settings are written back. State is prepared either as a raw JSON
 * file or through the engine's own stores, reached by the test peer. The engine is made at the
 * first engine() call and kept for the test, so the helpers of one test share its tracks and
 * labels. Slots are indexed by track id minus one, and an input index of -1 means no input.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "engine_fixture.hpp"
#include "save_notices.hpp"
#include "support/audio_engine_test_peer.hpp"

namespace zx4 {
namespace {

using testing_support::EngineFixture;
using testing_support::SaveNotices;

class EngineSettingsTest : public EngineFixture {
 protected:
  // Makes the state folder first, since nothing else may have done so yet. The stream is a
  // temporary that closes at the end of the statement, so the file is complete on return.
  void writeStateFile(const std::string& name, const nlohmann::json& document) {
    std::filesystem::create_directories(stateFile(name).parent_path());
    std::ofstream(stateFile(name)) << document.dump();
  }

  // A track as the tracks file stores it: the state is a bare number, gain and threshold are in
  // decibels, and no input label is given.
  nlohmann::json track(int id, std::uint32_t state, float gain = 0.0f) {
    return {{"id", id},       {"location", "Aud"}, {"sublocation", "01"},
            {"language", "FR"}, {"threshold", -40.0}, {"gain", gain},
            {"trackState", state}, {"secondaryRecordingEnabled", false}};
  }

  void loadTracks() {
    run([&]() -> boost::asio::awaitable<void> { co_await engine().loadTracksFromSettings(); });
  }

  // The type defaults to input, but an output label can be made as well, for tests that need one
  // to be passed over.
  HWLabel inputLabel(std::uint16_t index, HWType type = HWType::input) {
    HWLabel label;
    label.id = UUID::random();
    label.name = std::string(hwTypeText(type)) + " " + std::to_string(index);
    label.hwType = type;
    label.hwIndex = index;
    return label;
  }

  // Loads the store before adding to it. Tests call this several times in a row, so they count on
  // a repeated load keeping the labels added before.
  void addLabel(const HWLabel& label) {
    run([&]() -> boost::asio::awaitable<void> {
      co_await AudioEngineTestPeer(engine()).hwLabelStore()->load();
      co_await AudioEngineTestPeer(engine()).hwLabelStore()->add(label);
    });
  }

  void createTracks(int count) {
    run([&]() -> boost::asio::awaitable<void> {
      const std::optional<std::string> none;
      for (int i = 0; i < count; ++i) co_await engine().createTrack(none, none, "FR");
    });
  }

  std::int16_t inputIndexOf(std::uint16_t id) {
    return engine().renderState().state()->tracks[id - 1].hwInputIndex.load();
  }
};

TEST_F(EngineSettingsTest, StoredTracksComeBackIdleWithoutInputAndDuplicatesAreSkipped) {
  // Four entries, two of them unusable: the second track 2 repeats an id, and 300 is not accepted
  // as an id. That accounts for the two log messages and the table of two tracks below.
  writeStateFile("settings.json",
                 {{"version", 2},
                  {"tracks", {track(1, 3, -6.0f), track(2, 0), track(2, 1), track(300, 0)}}});
  const auto mark = logMark();
  loadTracks();
  EXPECT_EQ(engine().trackTable().tracks().size(), 2u);
  // Track 1 was stored with state 3. It comes back idle, and its id is kept in this list instead.
  EXPECT_EQ(AudioEngineTestPeer(engine()).previouslyArmedTrackIds(), (std::vector<std::uint16_t>{1}));
  EXPECT_EQ(countSince(mark, "Failed to restore track: ID already in use or invalid"), 2);
  const auto& restored = engine().trackTable().tracks().at(1);
  EXPECT_EQ(restored.trackState, TrackRecordingState::idle);
  EXPECT_EQ(restored.inputGain, -6.0f);
  const auto& slot = engine().renderState().state()->tracks[0];
  // -6 dB is a factor of about 0.501. The table keeps decibels while the slot holds the linear
  // factor; likewise the threshold of -40 dB becomes 0.01.
  EXPECT_NEAR(slot.gain.load(), std::pow(10.0f, -6.0f / 20.0f), 1e-6f);
  EXPECT_NEAR(slot.threshold.load(), 0.01f, 1e-6f);
  EXPECT_EQ(slot.trackState.load(), TrackRecordingState::idle);
  EXPECT_EQ(inputIndexOf(1), -1);
}

TEST_F(EngineSettingsTest, LoadedGlobalSettingsReachTheRenderCoreAndEveryTrack) {
  // The tracks exist before the load, so that it has slots to bring up to date.
  createTracks(2);
  GlobalSettings settings;
  settings.panLaw = PanLaw::constantPower45;
  // Saved straight to the store rather than through an engine setter, so the load below is what
  // has to carry the pan law to the render core.
  run([&]() -> boost::asio::awaitable<void> { co_await AudioEngineTestPeer(engine()).globalSettingsStore()->save(settings); });
  const auto loaded = run([&]() -> boost::asio::awaitable<GlobalSettings> {
    co_return co_await engine().loadGlobalSettings();
  });
  auto* state = engine().renderState().state();
  EXPECT_EQ(loaded.panLaw, PanLaw::constantPower45);
  EXPECT_EQ(state->panLawMode.load(), 2u);
  EXPECT_FALSE(AudioEngineTestPeer(engine()).monitoringEnabled());
  // Default gate times of the recording settings: attack 0 ms, release 2 s.
  for (int slot = 0; slot < 2; ++slot) {
    EXPECT_EQ(state->tracks[slot].attackTimeSamples.load(), 0u);
    // 2000 ms at 48 samples per millisecond.
    EXPECT_EQ(state->tracks[slot].releaseTimeSamples.load(), 96000u);
  }
}

TEST_F(EngineSettingsTest, AFailedGlobalSaveIsLoggedAndNotifiedBothWays) {
  // A plain file now stands where the state folder belongs, so the save cannot write.
  std::ofstream(home_.path() / ".zx4").put('x');
  const auto notices = SaveNotices::install(engine());
  const auto mark = logMark();
  // run() would rethrow an exception, so this also shows that the failure does not reach the
  // caller; the log and the notices are what tell of it.
  run([&]() -> boost::asio::awaitable<void> { co_await AudioEngineTestPeer(engine()).saveGlobalSettings(); });
  EXPECT_EQ(countSince(mark, "Failed to save global settings"), 1);
  // The closing notice comes even though the save failed, so a listener is not left believing that
  // one is still running.
  EXPECT_EQ(notices->states(), (std::vector<bool>{true, false}));
}

// The strand is held through the burst, so that however slowly the machine
// runs no save can come between the toggles: each one replaces the wait of
// the one before, and only the last one's save runs. The last toggle's time
// is taken before it, so its save can only begin later than half a second
// after that; the saves of the toggles before would all have begun by then.
TEST_F(EngineSettingsTest, ABurstOfMonitoringTogglesWritesTheFileOnce) {
  using Clock = SaveNotices::Clock;
  const auto saves = SaveNotices::install(engine());
  const auto [last, writtenDuringTheBurst] =
      run([&]() -> boost::asio::awaitable<std::pair<Clock::time_point, bool>> {
        Clock::time_point before;
        for (int i = 0; i < 3; ++i) {
          if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
          before = Clock::now();
          engine().setMonitoringEnabled(i % 2 == 0);
        }
        // Looked up while the strand is still held, before any delayed save could get its turn.
        co_return std::pair{before, std::filesystem::exists(stateFile("global-settings.json"))};
      });
  EXPECT_FALSE(writtenDuringTheBurst);
  ASSERT_TRUE(saves->waitForASaveEndedFrom(last + std::chrono::milliseconds(500)));
  // A single on and off pair: the three toggles led to one save.
  EXPECT_EQ(saves->states(), (std::vector<bool>{true, false}));
  std::ifstream file(stateFile("global-settings.json"));
  EXPECT_EQ(nlohmann::json::parse(file)["settings"]["monitoringEnabled"], true);
}

TEST_F(EngineSettingsTest, OneToOneAssignmentGivesTheKthTrackTheKthInput) {
  // Added out of order, with an output between the inputs in number, to show that inputs are taken
  // by rising index and outputs are skipped.
  addLabel(inputLabel(4));
  addLabel(inputLabel(0));
  addLabel(inputLabel(1, HWType::output));
  createTracks(3);
  // Leaves tracks 1 and 3, so the second track is not the one with id 2.
  run([&]() -> boost::asio::awaitable<void> { co_await engine().deleteTrack(2); });
  const auto result = run([&]() -> boost::asio::awaitable<std::pair<int, int>> {
    co_return co_await engine().assignHwInputsOneToOne();
  });
  // Two tracks were given an input and none went without: track 1 gets input 0, track 3 gets input
  // 4.
  EXPECT_EQ(result, (std::pair{2, 0}));
  EXPECT_EQ(inputIndexOf(1), 0);
  EXPECT_EQ(inputIndexOf(3), 4);

  // Fewer inputs than tracks: the surplus tracks lose their label.
  createTracks(1);
  const auto again = run([&]() -> boost::asio::awaitable<std::pair<int, int>> {
    co_return co_await engine().assignHwInputsOneToOne();
  });
  EXPECT_EQ(again, (std::pair{2, 1}));
  EXPECT_EQ(inputIndexOf(2), 4);
  EXPECT_EQ(inputIndexOf(3), -1);
  // The label itself is cleared too, not just the index in the render slot.
  EXPECT_FALSE(engine().trackTable().tracks().at(3).hwInputLabelId);
}

TEST_F(EngineSettingsTest, ALabelThatIsGoneOrAnOutputResolvesToNoInput) {
  const auto output = inputLabel(3, HWType::output);
  addLabel(output);
  // A bare track that is not in the engine's table; the resolver works from the label id it is
  // handed.
  Track track;
  track.hwInputLabelId = output.id;
  const auto resolve = [&](Track candidate) {
    return run([&]() -> boost::asio::awaitable<std::int16_t> {
      co_return co_await AudioEngineTestPeer(engine()).resolveHwInputIndex(candidate);
    });
  };
  // The label exists in the store, but its type is output, so its index 3 must not be used as an
  // input.
  EXPECT_EQ(resolve(track), -1);
  track.hwInputLabelId = UUID::random();
  EXPECT_EQ(resolve(track), -1);
  track.hwInputLabelId.reset();
  EXPECT_EQ(resolve(track), -1);
}

}  // namespace
}  // namespace zx4
