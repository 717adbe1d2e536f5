#include <gtest/gtest.h>

#include <thread>

#include "engine_fixture.hpp"
#include "naming/location_convention_host.hpp"
#include "recording/recording_coordinator.hpp"

namespace zx4 {
namespace {

using testing_support::EngineFixture;

class NamingReportTest : public EngineFixture {
 protected:
  // Declares "Hall" with the sublocation "A", and puts `count` tracks there.
  void tracksInHallA(int count) {
    run([&]() -> boost::asio::awaitable<void> {
      auto& locations = *engine().locationStore();
      co_await locations.load();
      const Location hall{Uuid::random(), "Hall", "Hall", std::nullopt, 0};
      const Location roomA{Uuid::random(), "A", "A", hall.id, 0};
      co_await locations.add(hall);
      co_await locations.add(roomA);
      const std::optional<std::string> location("Hall");
      const std::optional<std::string> sublocation("A");
      for (int i = 0; i < count; ++i) co_await engine().createTrack(location, sublocation, "FR");
    });
  }

  template <typename Function>
  auto onStrand(Function function) {
    using Result = decltype(function());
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
  EXPECT_EQ(preview("").pattern, "{track}-{date}-{time}.{ext}");
  EXPECT_EQ(preview("{lang}-{date}.{ext}").pattern, "{lang}-{date}.{ext}");
  engine().mutableGlobalSettings().recording.fileNamePattern = "";
  EXPECT_EQ(preview("").pattern, "{location}-{date}-{time}.{ext}");
  EXPECT_EQ(report().pattern, "{location}-{date}-{time}.{ext}");
}

TEST_F(NamingReportTest, TwoTracksOfOneCoupleAndLanguageClashInBoth) {
  tracksInHallA(2);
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

TEST_F(NamingReportTest, ANewLocationConventionDropsTheCoordinatorAndItsRings) {
  tracksInHallA(1);
  EXPECT_EQ(onStrand([&] { return engine().locationConventionPreview("").pattern; }),
            engine().locationConvention().pattern());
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
  run([&]() -> boost::asio::awaitable<void> { co_await engine().recordingOperationsSettled(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (countSince(mark, "All recorders removed") == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(engine().renderState().state()->tracks[0].ringBuffer.load(), nullptr);
  EXPECT_EQ(engine().tracks().at(1).displayName(engine().locationConvention()), "A_Hall FR");
}

TEST_F(NamingReportTest, TheConventionCannotChangeWhileATrackIsArmed) {
  tracksInHallA(1);
  TrackSettings arm;
  arm.trackState = TrackState::armed;
  run([&]() -> boost::asio::awaitable<void> { co_await engine().updateTrack(1, arm); });
  EXPECT_TRUE(errorOf<LocationConventionChangeError>([&]() -> boost::asio::awaitable<void> {
    std::string pattern = "{sublocation}_{location}";
    co_await engine().updateLocationConvention(std::move(pattern));
  }));
  EXPECT_TRUE(engine().recordingCoordinator());
}

}  // namespace
}  // namespace zx4
