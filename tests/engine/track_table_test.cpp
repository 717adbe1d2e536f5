/*
 * Exercises the engine's track table through its public calls, comparing three places that must
 * agree: the table in memory, the render slots the audio side reads, and settings.json on disk.
 * Tests create, delete, renumber or update tracks with coroutines driven to completion by the
 * fixture, then look at the table, the slots, the file or the log. Slots are indexed from zero
 * while track ids start at 1, so track 3 is slot 2. The table keeps its own recording state, but
 * its reports use the state in the slot, adjusted by any recording fault.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/track_renumber_error.hpp"
#include "engine_fixture.hpp"
#include "save_notices.hpp"
#include "naming/declared_couples.hpp"
#include "render/track_slots.hpp"
#include "settings/hw_label_store.hpp"
#include "support/audio_engine_test_peer.hpp"

namespace zx4 {
namespace {

using testing_support::EngineFixture;
using testing_support::SaveNotices;

class TrackTableTest : public EngineFixture {
 protected:
  // Returns nothing when the table is full, but an undeclared location throws instead. The lambda
  // may capture the arguments by reference because run hands back the coroutine's result, so it
  // has finished before they go away.
  std::optional<Track> create(std::optional<std::string> location = std::nullopt,
                              std::optional<std::string> sublocation = std::nullopt) {
    return run([&]() -> boost::asio::awaitable<std::optional<Track>> {
      co_return co_await engine().createTrack(location, sublocation, "FR");
    });
  }

  bool remove(std::uint16_t id) {
    return run([&]() -> boost::asio::awaitable<bool> { co_return co_await engine().deleteTrack(id); });
  }

  // The ids may be unsorted or repeated; the answer holds the tracks that were renumbered.
  std::vector<Track> renumber(std::vector<std::uint16_t> ids) {
    return run([&]() -> boost::asio::awaitable<std::vector<Track>> {
      co_return co_await engine().renumberTracks(ids);
    });
  }

  // Reads the file afresh at each call. Parsing throws when there is no file, so call it only
  // after a save has succeeded.
  nlohmann::json settingsFile() {
    std::ifstream file(stateFile("settings.json"));
    return nlohmann::json::parse(file);
  }

  std::vector<int> storedIds() {
    std::vector<int> ids;
    // The parsed document needs a name: looping directly over settingsFile()["tracks"] would leave
    // the loop with a reference into a destroyed temporary.
    const auto stored = settingsFile();
    for (const auto& track : stored["tracks"]) ids.push_back(track["id"].get<int>());
    return ids;
  }
};

TEST_F(TrackTableTest, NewTracksTakeTheLowestFreeIdWithTheDefaultLocation) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(create());
  EXPECT_TRUE(remove(3));
  // Without a location the given sublocation is dropped, and the couple becomes "Aud" with the
  // padded id, "03".
  const auto track = create(std::nullopt, std::string("ignored"));
  ASSERT_TRUE(track);
  EXPECT_EQ(track->id, 3);
  EXPECT_EQ(track->location, "Aud");
  EXPECT_EQ(track->sublocation, "03");
  EXPECT_EQ(track->threshold, -40.0f);
  EXPECT_EQ(track->inputGain, 0.0f);
  // Slots hold linear factors, not dB: -40 dB is 10^(-40/20) = 0.01, and 0 dB is 1.
  const auto& slot = engine().renderState().state()->tracks[2];
  EXPECT_NEAR(slot.threshold.load(), 0.01f, 1e-6f);
  EXPECT_FLOAT_EQ(slot.gain.load(), 1.0f);
  // Track 3 was added last yet stands third, since the file follows id order and not creation
  // order.
  EXPECT_EQ(storedIds(), (std::vector<int>{1, 2, 3, 4, 5}));
}

// The table holds 256 tracks. Padding is to two digits at least, so ids 100 and 256 are written in
// full. One more creation answers nothing, logs once and leaves the file's write time as it was.
TEST_F(TrackTableTest, TheTwoHundredFiftySeventhTrackIsRefusedWithoutTouchingTheFile) {
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(create());
  EXPECT_EQ(engine().trackTable().tracks().rbegin()->second.sublocation, "256");
  EXPECT_EQ(engine().trackTable().tracks().at(100).sublocation, "100");
  const auto before = std::filesystem::last_write_time(stateFile("settings.json"));
  const auto mark = logMark();
  EXPECT_FALSE(create());
  EXPECT_EQ(engine().trackTable().tracks().size(), 256u);
  EXPECT_EQ(countSince(mark, "Failed to create track: max tracks reached"), 1);
  EXPECT_EQ(std::filesystem::last_write_time(stateFile("settings.json")), before);
}

TEST_F(TrackTableTest, UndeclaredCouplesAreRefusedWithTheirSentences) {
  declareHall();
  struct Case {
    std::optional<std::string> sublocation;
    const char* location;
    const char* sentence;
  };
  // The two kinds of refusal have different sentences: a sublocation unknown under "Hall" is
  // named, while a location without one is told that a couple is needed.
  const Case cases[] = {
      {std::string("C"), "Hall",
       "Location 'Hall-C' is not declared: the location registry has no sublocation 'C' under "
       "'Hall'. Declare it there (Settings \u2192 Locations), then set it on the track."},
      {std::nullopt, "Hall",
       "Location 'Hall' has no sublocation: a location is a couple, location and sublocation. "
       "Pick a sublocation declared under 'Hall' in the location registry (Settings \u2192 "
       "Locations)."},
      {std::string(""), "Hall",
       "Location 'Hall' has no sublocation: a location is a couple, location and sublocation. "
       "Pick a sublocation declared under 'Hall' in the location registry (Settings \u2192 "
       "Locations)."},
  };
  for (const auto& row : cases) {
    const auto mark = logMark();
    const auto sentence = errorOf<TrackLocationError>([&]() -> boost::asio::awaitable<void> {
      co_await engine().createTrack(std::string(row.location), row.sublocation, "FR");
    });
    EXPECT_EQ(sentence, row.sentence);
    EXPECT_EQ(countSince(mark, "Track creation refused: location not declared"), 1);
  }
  // A refused creation must leave neither a table entry nor an active render slot behind.
  EXPECT_TRUE(engine().trackTable().tracks().empty());
  EXPECT_EQ(engine().renderState().state()->activeTrackCount.load(), 0);

  const auto declared = create(std::string("Hall"), std::string("B"));
  ASSERT_TRUE(declared);
  EXPECT_EQ(declared->location, "Hall");
  EXPECT_EQ(declared->sublocation, "B");
}

// No save has run before this deletion, so the file's absence afterwards shows that the refusal
// wrote nothing.
TEST_F(TrackTableTest, DeletingAnUnknownTrackSavesNothing) {
  const auto mark = logMark();
  EXPECT_FALSE(remove(9));
  EXPECT_EQ(countSince(mark, "Failed to delete track: not found"), 1);
  EXPECT_FALSE(std::filesystem::exists(stateFile("settings.json")));
}

TEST_F(TrackTableTest, GetTrackReportsTheRenderCoresState) {
  // The state is written straight to the render slot, bypassing the table. get() overlays the
  // slot's state on its answer, while the entry in tracks() stays idle; code that needs the live
  // state must not read it from tracks().
  ASSERT_TRUE(create());
  engine().renderState().setTrackSettings(1, std::nullopt, std::nullopt, TrackRecordingState::recording,
                                          std::nullopt, std::nullopt);
  EXPECT_EQ(engine().trackTable().get(1)->trackState, TrackRecordingState::recording);
  EXPECT_EQ(engine().trackTable().tracks().at(1).trackState, TrackRecordingState::idle);
  EXPECT_FALSE(engine().trackTable().get(2));
}

TEST_F(TrackTableTest, EverySaveIsWrappedInSaveStateNotices) {
  const auto notices = SaveNotices::install(engine());
  ASSERT_TRUE(create());
  ASSERT_TRUE(create());
  EXPECT_TRUE(remove(1));
  // Each of the three operations announces true when its save begins and false when it ends, so
  // the pairs never overlap here.
  EXPECT_EQ(notices->states(), (std::vector<bool>{true, false, true, false, true, false}));
  EXPECT_EQ(storedIds(), (std::vector<int>{2}));
  const auto stored = settingsFile();
  EXPECT_EQ(stored["version"], 2);
  // A track without an input label has no such key at all, and the file keeps the level under
  // "gain", not the "inputGain" that encodeTrack writes.
  EXPECT_FALSE(stored["tracks"][0].contains("hwInputLabelId"));
  EXPECT_EQ(stored["tracks"][0]["gain"], 0.0);
}

// The input label is stored with its track, so a restart finds it again.
TEST_F(TrackTableTest, EveryChangeOfAnInputAssignmentIsSaved) {
  std::vector<HWLabel> labels(2);
  for (std::uint16_t index = 0; index < 2; ++index) {
    labels[index].id = UUID::random();
    labels[index].name = "In " + std::to_string(index);
    labels[index].hwIndex = index;
  }
  run([&]() -> boost::asio::awaitable<void> {
    co_await AudioEngineTestPeer(engine()).hwLabelStore()->load();
    co_await AudioEngineTestPeer(engine()).hwLabelStore()->add(labels[0]);
    co_await AudioEngineTestPeer(engine()).hwLabelStore()->add(labels[1]);
  });
  ASSERT_TRUE(create());
  ASSERT_TRUE(create());
  const auto update = [&](std::uint16_t id, TrackSettings settings) {
    run([&]() -> boost::asio::awaitable<void> { co_await engine().updateTrack(id, settings); });
  };
  // Lists the stored label of each track in file order, with "none" standing for an absent key.
  const auto storedLabels = [&] {
    const auto file = settingsFile();
    std::vector<std::string> stored;
    for (const auto& track : file["tracks"]) stored.push_back(track.value("hwInputLabelId", "none"));
    return stored;
  };

  TrackSettings second;
  second.hwInputLabelId = labels[1].id;
  update(1, second);
  EXPECT_EQ(storedLabels(), (std::vector<std::string>{labels[1].id.text(), "none"}));
  // One-to-one assignment replaces what was there: track 1 moves from the second label to the
  // first, and track 2 gets the second.
  run([&]() -> boost::asio::awaitable<void> { co_await engine().assignHwInputsOneToOne(); });
  EXPECT_EQ(storedLabels(), (std::vector<std::string>{labels[0].id.text(), labels[1].id.text()}));
  TrackSettings clear;
  // Both a label and the clear flag are set on purpose: clearing wins, and track 2 ends without a
  // label.
  clear.hwInputLabelId = labels[0].id;
  clear.clearHwInput = true;
  update(2, clear);
  EXPECT_EQ(storedLabels(), (std::vector<std::string>{labels[0].id.text(), "none"}));
}

TEST_F(TrackTableTest, AFailedSaveIsLoggedAndStillNotifiedAndPublished) {
  // A regular file where the state folder should be makes every write fail.
  std::ofstream(home_.path() / ".zx4").put('x');
  const auto notices = SaveNotices::install(engine());
  // Shared with the callback, which the engine keeps after the body.
  const auto activities = std::make_shared<int>(0);
  engine().setActivityCallback([activities](ActivityReport) -> boost::asio::awaitable<void> {
    ++*activities;
    co_return;
  });
  const auto mark = logMark();
  // The creation still succeeds: a failed write is logged but not rolled back, so the track stays
  // in memory and the closing notice is still sent.
  ASSERT_TRUE(create());
  EXPECT_EQ(countSince(mark, "Failed to save tracks"), 1);
  EXPECT_EQ(notices->states(), (std::vector<bool>{true, false}));
  EXPECT_EQ(run([activities]() -> boost::asio::awaitable<int> { co_return *activities; }), 1);
  EXPECT_EQ(engine().trackTable().tracks().size(), 1u);
}

TEST_F(TrackTableTest, RenumberingIsAllOrNothing) {
  declareHall();
  ASSERT_TRUE(create(std::string("Hall"), std::string("A")));
  ASSERT_TRUE(create(std::string("Hall"), std::string("B")));
  ASSERT_TRUE(create(std::string("Hall"), std::string("A")));
  // The ids are copied into the returned lambda because it outlives this call's parameter.
  const auto renumbering = [&](std::vector<std::uint16_t> ids) {
    return [this, ids]() -> boost::asio::awaitable<void> { co_await engine().renumberTracks(ids); };
  };
  // Track 2 exists, but the two unknown ids refuse the whole request, and the sentence lists them
  // in ascending order whatever order was asked. An empty list is refused too.
  EXPECT_EQ(errorOf<TrackRenumberError>(renumbering({2, 9, 5})),
            "No such track: 5, 9. Nothing was renumbered.");
  EXPECT_EQ(engine().trackTable().tracks().at(2).location, "Hall");
  EXPECT_TRUE(errorOf<TrackRenumberError>(renumbering({})));

  // The repeated 3 is handled once and the answer is sorted by id. Renumbering gives a track its
  // default couple again, so track 3 goes from Hall-A to Aud-03, while track 2, not listed, keeps
  // its sublocation.
  const auto renumbered = renumber({3, 3, 1});
  ASSERT_EQ(renumbered.size(), 2u);
  EXPECT_EQ(renumbered[0].id, 1);
  EXPECT_EQ(renumbered[1].id, 3);
  EXPECT_EQ(engine().trackTable().tracks().at(3).location, "Aud");
  EXPECT_EQ(engine().trackTable().tracks().at(3).sublocation, "03");
  EXPECT_EQ(engine().trackTable().tracks().at(2).sublocation, "B");
  EXPECT_EQ(settingsFile()["tracks"][2]["sublocation"], "03");
}

TEST_F(TrackTableTest, TrackStateStatsCountTheRenderCoresStates) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(create());
  const std::uint32_t states[] = {0, 1, 2, 3};
  for (std::uint16_t id = 1; id <= 4; ++id) {
    engine().renderState().setTrackSettings(id, std::nullopt, std::nullopt, states[id - 1],
                                            std::nullopt, std::nullopt);
  }
  // A state the table does not know counts nowhere.
  engine().renderState().state()->tracks[4].trackState.store(5);
  // States 2 and 3 both count as recording, so slots 0, 1, 2 and 3 give one idle, one armed and
  // two recording; the fifth track is in none of them.
  EXPECT_EQ(engine().trackTable().stateStats(), (TrackStateStats{1, 1, 2}));
}

// A recording slot whose take gets no audio shows armed, and counts armed;
// those that wait for a stopped engine are told apart for the restart.
TEST_F(TrackTableTest, ARecordingSlotWithoutAudioShowsAndCountsArmed) {
  struct Case {
    std::uint32_t slot;
    std::optional<RecordingFault> fault;
    std::uint32_t shown;
    TrackStateStats stats;
  };
  // The stats read idle, armed, recording, then armed tracks waiting for the engine. A device loss
  // or a stopped engine turns slot state 2 or 3 into armed and waiting; a failed start gives armed
  // only, and a broken take still shows as recording. A slot that is merely armed or idle keeps
  // its state and is never counted as waiting, even with a device loss.
  const Case cases[] = {
      {2, std::nullopt, 2, {0, 0, 1, 0}},
      {3, RecordingFault::takeBroken, 3, {0, 0, 1, 0}},
      {2, RecordingFault::startFailed, 1, {0, 1, 0, 0}},
      {2, RecordingFault::deviceLost, 1, {0, 1, 0, 1}},
      {3, RecordingFault::deviceLost, 1, {0, 1, 0, 1}},
      {3, RecordingFault::engineStopped, 1, {0, 1, 0, 1}},
      {1, RecordingFault::deviceLost, 1, {0, 1, 0, 0}},
      {0, RecordingFault::deviceLost, 0, {1, 0, 0, 0}},
  };
  ASSERT_TRUE(create());
  TrackTable& table = AudioEngineTestPeer(engine()).trackTable();
  for (const auto& row : cases) {
    SCOPED_TRACE(testing::Message() << "slot " << row.slot << ", fault " << (row.fault ? int(*row.fault) : -1));
    engine().renderState().setTrackSettings(1, std::nullopt, std::nullopt, row.slot, std::nullopt, std::nullopt);
    // The rows share one track, so the previous row's fault is cleared first; otherwise a row
    // without a fault would inherit it.
    table.setRecordingError(1, std::nullopt);
    if (row.fault) table.setRecordingError(1, "why", *row.fault);
    EXPECT_EQ(table.reportedStateOf(1), row.shown);
    EXPECT_EQ(table.stateStats(), row.stats);
  }
}

}  // namespace
}  // namespace zx4
