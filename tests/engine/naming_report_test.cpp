/*
 * Checks how the engine finds tracks whose recordings would get the same file name, and how it
 * tells its clients. Most tests place tracks in a small tree of locations, then read the report,
 * the preview or the engine status on the control strand. A long sequence of changes checks when
 * the callback is handed a new report, and the last two tests cover what a new location convention
 * does to the recording coordinator. Tracks with the same location, sublocation and language clash
 * unless the pattern contains something else that differs, such as the track.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "engine_fixture.hpp"
#include "naming/location_convention_host.hpp"
#include "naming/track_naming_error.hpp"
#include "recording/recording_coordinator.hpp"
#include "support/audio_engine_test_peer.hpp"

namespace zx4 {
namespace {

using testing_support::EngineFixture;

class NamingReportTest : public EngineFixture {
 protected:
  // Declares "Hall" with the sublocations "A", "B" and "C", and puts
  // `count` tracks in "A".
  void tracksInHallA(int count) {
    run([&]() -> boost::asio::awaitable<void> {
      auto& locations = *AudioEngineTestPeer(engine()).locationStore();
      co_await locations.load();
      // The rooms refer to the hall by its id, so the hall is built and added first.
      const Location hall{UUID::random(), "Hall", "Hall", std::nullopt, 0};
      const Location roomA{UUID::random(), "A", "A", hall.id, 0};
      const Location roomB{UUID::random(), "B", "B", hall.id, 1};
      const Location roomC{UUID::random(), "C", "C", hall.id, 2};
      co_await locations.add(hall);
      co_await locations.add(roomA);
      co_await locations.add(roomB);
      co_await locations.add(roomC);
      // On a fresh engine these tracks get the ids 1 to `count`. With two or more they clash under
      // the default pattern, which does not prevent their creation.
      for (int i = 0; i < count; ++i) co_await createInHall("A");
    });
  }

  // The room is taken by value because this is a coroutine: its frame must own the text while it
  // is suspended, when a caller's string may be gone.
  boost::asio::awaitable<void> createInHall(std::string room) {
    const std::optional<std::string> location("Hall");
    const std::optional<std::string> sublocation(std::move(room));
    co_await engine().createTrack(location, sublocation, "FR");
  }

  template <typename Function>
  auto onStrand(Function function) {
    using Result = decltype(function());
    // run() hands back the coroutine's result, so the call has finished on return and functions
    // that capture the caller's locals by reference are fine here.
    return run([function]() -> boost::asio::awaitable<Result> { co_return function(); });
  }

  TrackNamingReport report() { return onStrand([&] { return engine().trackNamingReport(); }); }
  FileNamePreview preview(std::string pattern) {
    return onStrand([&] { return engine().fileNamePreview(pattern); });
  }
};

TEST_F(NamingReportTest, WithNoTracksNothingClashes) {
  EXPECT_TRUE(report().clashes.empty());
  const auto empty = preview("");
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_FALSE(empty.faulty);
}

TEST_F(NamingReportTest, AnEmptyCandidatePreviewsTheStoredPatternOrTheDefault) {
  engine().mutableGlobalSettings().recording.fileNamePattern = "{track}-{date}-{time}.{ext}";
  // An empty candidate falls back to the stored pattern, and an empty stored pattern to the
  // default. A candidate that is not empty wins over both.
  EXPECT_EQ(preview("").pattern, "{track}-{date}-{time}.{ext}");
  EXPECT_EQ(preview("{lang}-{date}.{ext}").pattern, "{lang}-{date}.{ext}");
  engine().mutableGlobalSettings().recording.fileNamePattern = "";
  EXPECT_EQ(preview("").pattern, "{location}-{date}-{time}.{ext}");
  EXPECT_EQ(report().pattern, "{location}-{date}-{time}.{ext}");
}

TEST_F(NamingReportTest, TwoTracksOfOneCoupleAndLanguageClashInBoth) {
  tracksInHallA(2);
  // The mp3 format separates two results: the report names the clashing file with ".wav" whatever
  // this setting says, while the preview's names follow it.
  engine().mutableGlobalSettings().recording.primaryFormat = AudioFileFormat::mp3;
  const auto clashes = report().clashes;
  ASSERT_EQ(clashes.size(), 1u);
  EXPECT_EQ(clashes[0].tracks.size(), 2u);
  EXPECT_TRUE(clashes[0].filename.ends_with(".wav")) << clashes[0].filename;

  const auto rows = preview("");
  EXPECT_TRUE(rows.faulty);
  ASSERT_EQ(rows.rows.size(), 2u);
  for (const auto& row : rows.rows) {
    EXPECT_TRUE(row.collides);
    EXPECT_TRUE(row.filename.ends_with(".mp3")) << row.filename;
  }
  EXPECT_EQ(rows.rows[0].track, "track 1 ('Hall-A FR')");
}

TEST_F(NamingReportTest, TheEngineStatusCarriesTheClashes) {
  tracksInHallA(2);
  const auto status = onStrand([&] { return engine().getEngineStatus(); });
  ASSERT_EQ(status.trackNaming.clashes.size(), 1u);
  EXPECT_EQ(status.trackNaming.trackIds(), (std::vector<std::uint16_t>{1, 2}));
  EXPECT_EQ(status.trackNaming.pattern, "{location}-{date}-{time}.{ext}");
}

// Each change of tracks, pattern or convention that changes the report hands
// it to clients once; a change that leaves it as it was hands nothing.
TEST_F(NamingReportTest, ClientsAreHandedTheReportWhenAChangeMakesOrRemovesAClash) {
  // This track exists before the callback is set, so its creation is not among the recorded
  // reports.
  tracksInHallA(1);
  // Shared with the callback, which the engine keeps after the body.
  const auto handed = std::make_shared<std::vector<TrackNamingReport>>();
  const auto& sent = *handed;
  run([&]() -> boost::asio::awaitable<void> {
    engine().setTrackNamingCallback([handed](TrackNamingReport report) -> boost::asio::awaitable<void> {
      handed->push_back(std::move(report));
      co_return;
    });
    co_return;
  });
  const auto create = [this](std::string room) { return [this, room] { return createInHall(room); }; };
  // A lambda coroutine reads its captures from the closure, not from its own frame. The closures
  // stay in `steps` until the loop ends, so they outlive each coroutine; the captures are copies
  // because the step runs long after this call.
  const auto update = [this](std::uint16_t id, TrackSettings settings) {
    return [this, id, settings]() -> boost::asio::awaitable<void> { co_await engine().updateTrack(id, settings); };
  };
  const auto pattern = [this](std::string text) {
    return [this, text]() -> boost::asio::awaitable<void> {
      RecordingSettings settings = engine().cachedGlobalSettings().recording;
      settings.fileNamePattern = text;
      co_await engine().updateRecordingSettings(settings);
    };
  };
  // The threshold plays no part in a file name, so this change must hand nothing on.
  TrackSettings louder;
  louder.threshold = -20.0f;
  TrackSettings toRoomC;
  toRoomC.sublocation = "C";
  using Ids = std::vector<std::uint16_t>;

  // An empty list and no list differ: an empty one expects a report without clashes, while
  // std::nullopt expects no report at all.
  struct Step {
    const char* change;
    std::function<boost::asio::awaitable<void>()> action;
    std::optional<Ids> handed;  // the clashing ids handed on; none when nothing is
  };
  // The steps build on each other and cannot be reordered. Track 1 is in A, the first step adds 2
  // in B and the second adds 3 in A, which clashes with 1 until it moves to C. The next track in A
  // gets id 4, and so does the one made after its delete. A new pattern or convention is handed on
  // even when the clashes stay empty, because the report carries both.
  const std::vector<Step> steps = {
      {"a track that clashes with none", create("B"), std::nullopt},
      {"a track that clashes with track 1", create("A"), Ids{1, 3}},
      {"a level", update(1, louder), std::nullopt},
      {"a move out of the clash", update(3, toRoomC), Ids{}},
      {"another track that clashes with track 1", create("A"), Ids{1, 4}},
      {"its delete", [this]() -> boost::asio::awaitable<void> { co_await engine().deleteTrack(4); }, Ids{}},
      {"a third track that clashes with track 1", create("A"), Ids{1, 4}},
      {"its renumbering",
       [this]() -> boost::asio::awaitable<void> {
         std::vector<std::uint16_t> ids{4};
         co_await engine().renumberTracks(std::move(ids));
       },
       Ids{}},
      {"a pattern that names the track", pattern("{track}-{location}-{date}-{time}.{ext}"), Ids{}},
      {"a track in room A, told apart by the pattern", create("A"), std::nullopt},
      {"a pattern that would not tell them apart", pattern("{location}-{date}-{time}.{ext}"), std::nullopt},
      {"a convention",
       [this]() -> boost::asio::awaitable<void> {
         std::string convention = "{sublocation}_{location}";
         co_await engine().updateLocationConvention(std::move(convention));
       },
       Ids{}},
  };
  for (const auto& step : steps) {
    const std::size_t before = sent.size();
    run([&]() -> boost::asio::awaitable<void> {
      try {
        co_await step.action();
      } catch (const TrackNamingError&) {
        // Refused before anything changed, so nothing is handed on.
      }
    });
    if (!step.handed) {
      EXPECT_EQ(sent.size(), before) << step.change;
      continue;
    }
    // Exactly one report must have been added; this also ensures that back() below is this step's
    // report and not an earlier one.
    ASSERT_EQ(sent.size(), before + 1) << step.change;
    EXPECT_EQ(sent.back().trackIds(), *step.handed) << step.change;
    EXPECT_EQ(sent.back().pattern, FileNaming::patternOrDefault(engine().storedFileNamePattern())) << step.change;
    EXPECT_EQ(sent.back().convention, engine().locationConvention()) << step.change;
  }
  EXPECT_EQ(engine().locationConvention().pattern(), "{sublocation}_{location}");
}

TEST_F(NamingReportTest, ANewLocationConventionDropsTheCoordinatorAndItsRings) {
  tracksInHallA(1);
  EXPECT_EQ(onStrand([&] { return engine().locationConventionPreview("").pattern; }),
            engine().locationConvention().pattern());
  // Preparing the track creates the coordinator and puts a ring into the track's render slot, so
  // there is something to drop.
  run([&]() -> boost::asio::awaitable<void> {
    engine().prepareTrackForRecording(1);
    co_return;
  });
  ASSERT_TRUE(engine().recordingCoordinator());
  EXPECT_NE(engine().renderState().state()->tracks[0].ringBuffer.load(), nullptr);
  const auto mark = logMark();
  run([&]() -> boost::asio::awaitable<void> {
    engine().adoptLocationConvention(LocationConvention("{sublocation}_{location}"));
    co_return;
  });
  EXPECT_FALSE(engine().recordingCoordinator());
  EXPECT_EQ(countSince(mark, "RecordingCoordinator invalidated for the new location convention"), 1);
  // The coordinator is gone at once, but its rings are removed later. The test waits for the
  // pending recording work and then polls the log; if the 30 seconds run out, the loop ends and
  // the ring check below fails.
  run([&]() -> boost::asio::awaitable<void> { co_await AudioEngineTestPeer(engine()).recordingOperationsSettled(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (countSince(mark, "All recorders removed") == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(engine().renderState().state()->tracks[0].ringBuffer.load(), nullptr);
  // The same track read "Hall-A FR" under the default convention; its name is made from the
  // convention given and not stored with the track.
  EXPECT_EQ(engine().trackTable().tracks().at(1).displayName(engine().locationConvention()), "A_Hall FR");
}

TEST_F(NamingReportTest, TheConventionCannotChangeWhileATrackIsArmed) {
  tracksInHallA(1);
  TrackSettings arm;
  arm.trackState = TrackRecordingState::armed;
  // Arming has to come first, as it is the armed state that makes the engine refuse the change.
  run([&]() -> boost::asio::awaitable<void> { co_await engine().updateTrack(1, arm); });
  EXPECT_TRUE(errorOf<LocationConventionChangeError>([&]() -> boost::asio::awaitable<void> {
    std::string pattern = "{sublocation}_{location}";
    co_await engine().updateLocationConvention(std::move(pattern));
  }));
  // The refusal must come before the coordinator is dropped, or the armed track would lose it.
  EXPECT_TRUE(engine().recordingCoordinator());
}

}  // namespace
}  // namespace zx4
