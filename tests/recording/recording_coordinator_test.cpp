/*
 * Exercises a recording coordinator against a real runtime, real WAV files in a temporary folder
 * and a shared render state. Preparing a track gives it a recorder whose ring appears in the
 * track's render slot; the tests feed samples straight into that ring, then stop, remove or
 * release and read the files back. Expected values rest on 48,000 samples per second and 24-bit
 * samples of three bytes. Log records are checked alongside state, because several outcomes, such
 * as a repeated prepare, show up mainly there.
 */
#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "naming/file_collision_ledger.hpp"
#include "recorder_support.hpp"
#include "recording/recording_coordinator.hpp"
#include "recording/recording_coordinator_error.hpp"
#include "render/render_state_wrapper.hpp"
#include "render/track_slots.hpp"

namespace zx4::test {
namespace {

class RecordingCoordinatorTest : public ::testing::Test {
 protected:
  RecordingCoordinatorTest() { runtime.startControlThread(); }

  // The secondary format is set even for tracks that record no second copy: whether a copy is made
  // is decided by the track's own flag, and the format only makes it possible.
  RecordingConfig makeConfig(float prerollSeconds = 3.0f) {
    RecordingConfig config;
    config.prerollSeconds = prerollSeconds;
    config.outputDirectory = folder / "primary";
    config.secondaryOutputDirectory = folder / "secondary";
    config.secondaryFormat = AudioFileFormat::wav;
    return config;
  }

  // No split size for the secondary copy can be given here, so it starts at the default. Several
  // coordinators made in one test share the render state, ledger and clock, which lets them
  // compete for the same slot.
  std::unique_ptr<RecordingCoordinator> make(RecordingConfig config, double fsyncSeconds = 20.0,
                                             std::optional<std::uint64_t> primaryMB = std::nullopt) {
    FileNaming naming("{track}-{date}-{time}.{ext}", LocationConvention::defaultConvention(), clock);
    return std::make_unique<RecordingCoordinator>(
        std::move(config), renderState, std::move(naming), primaryMB, std::nullopt, fsyncSeconds,
        RecordingCoordinator::Services{runtime.blocking(), ledger, slotPublication});
  }

  // Ids start at 1, since the slot of a track is found at id - 1. Everything but the id and the
  // secondary flag is the same for all tracks.
  static Track track(std::uint16_t id, bool secondary = false) {
    Track result;
    result.id = id;
    result.location = "HALL";
    result.sublocation = "A";
    result.language = "en";
    result.secondaryRecordingEnabled = secondary;
    return result;
  }

  // Returns only when the start has completed, so samples fed afterwards reach a track that is
  // already recording.
  void start(RecordingCoordinator& coordinator, const Track& recorded) {
    awaitOn(runtime, [&] { return coordinator.startRecording(recorded); });
  }

  // Gives the ring now in the track's slot, or null when none is there. The tests compare this
  // pointer with a recorder's own ring to see whose ring the slot holds.
  render::RingBufferSPMC* slotRing(std::uint16_t id) const {
    return renderState.state()->tracks[id - 1].ringBuffer.load();
  }

  LogCapture logs;
  TemporaryFolder folder;
  Runtime runtime;
  FileCollisionLedger ledger;
  // A mutex cannot be copied, so the coordinators of one test all work with this one and must not
  // outlive it. The tests hold them as locals, which are destroyed before the fixture's members.
  std::mutex slotPublication;
  std::shared_ptr<SteppingClock> clock = std::make_shared<SteppingClock>();
  render::RenderStateWrapper renderState;
};

TEST_F(RecordingCoordinatorTest, PreparingTwiceKeepsTheFirstRecorderAndItsRing) {
  auto coordinator = make(makeConfig());
  coordinator->prepareRecorder(track(4, false));
  const auto first = coordinator->recorder(4);
  ASSERT_TRUE(first);
  EXPECT_EQ(slotRing(4), first->ringBuffer()->buffer);
  // The track records no copy now, but its recorder can make one.
  EXPECT_EQ(first->config().secondaryFormat, AudioFileFormat::wav);

  // The second call differs in its secondary flag, which is still no reason for a new recorder:
  // the call is logged and the first recorder stays.
  coordinator->prepareRecorder(track(4, true));
  EXPECT_EQ(coordinator->recorder(4), first);
  EXPECT_EQ(logs.count("Recorder already exists for track"), 1);
  EXPECT_EQ(logs.count("Recorder prepared for track"), 1);
  EXPECT_EQ(coordinator->state(), RecordingState::armed);
}

// Besides the preroll, the ring holds the two seconds a gate-driven take may
// need to start, so the take can still begin where its opening began.
TEST_F(RecordingCoordinatorTest, TheRingHoldsThePrerollAndTheStartAllowanceRaisedToAPowerOfTwo) {
  // At 48,000 samples per second, 3 s of preroll and 2 s of allowance are 240,000 samples, raised
  // to 262,144. Likewise 2.5 s are 120,000, raised to 131,072, and 32 s are 1,536,000, raised to
  // 2,097,152.
  const struct {
    float preroll;
    std::uint64_t capacity;
  } rows[] = {{3.0f, 262144}, {0.5f, 131072}, {30.0f, 2097152}};
  for (const auto& row : rows) {
    auto coordinator = make(makeConfig(row.preroll));
    coordinator->prepareRecorder(track(1));
    EXPECT_EQ(coordinator->recorder(1)->ringBuffer()->capacity, row.capacity);
    // One log capture serves all three rows, so this matches only when the lookup yields the
    // newest record.
    EXPECT_EQ(LogCapture::value(*logs.find("Recorder prepared for track"), "ringBufferCapacity"),
              std::to_string(row.capacity));
  }
}

TEST_F(RecordingCoordinatorTest, ARingThatCannotBeMadeInsertsNothing) {
  auto coordinator = make(makeConfig(1e12f));  // far more samples than memory holds
  try {
    coordinator->prepareRecorder(track(2));
    FAIL() << "no error";
  } catch (const RecordingCoordinatorError& error) {
    EXPECT_EQ(error.kind(), RecordingCoordinatorErrorCase::ringBufferCreationFailed);
    EXPECT_STREQ(error.what(), "Failed to create ring buffer for track 2");
  }
  // The failure has to come before anything is published: a recorder or slot left behind would
  // refer to a ring that does not exist.
  EXPECT_FALSE(coordinator->hasRecorder(2));
  EXPECT_EQ(slotRing(2), nullptr);
  EXPECT_EQ(logs.count("Failed to create ring buffer for track"), 1);
}

TEST_F(RecordingCoordinatorTest, FsyncIntervalsAreClampedAndGivenInSamples) {
  // The limits are 5 and 60 seconds: 3 s is raised to 5 s, or 5 * 48,000 = 240,000 samples, 100 s
  // is lowered to 60 s, and 20 s passes unchanged.
  const struct {
    double asked;
    double stored;
    std::uint64_t samples;
  } rows[] = {{3.0, 5.0, 240'000}, {100.0, 60.0, 2'880'000}, {20.0, 20.0, 960'000}};
  for (const auto& row : rows) {
    auto coordinator = make(makeConfig());
    coordinator->prepareRecorder(track(1));
    coordinator->applyNewFsyncInterval(row.asked);
    EXPECT_EQ(coordinator->fsyncIntervalSeconds(), row.stored);
    EXPECT_EQ(coordinator->recorder(1)->fsyncIntervalSamples(), row.samples);
    // A new coordinator clamps at construction and hands it to each recorder.
    auto fresh = make(makeConfig(), row.asked);
    fresh->prepareRecorder(track(2));
    EXPECT_EQ(fresh->recorder(2)->fsyncIntervalSamples(), row.samples);
  }
}

TEST_F(RecordingCoordinatorTest, AnEmptyCoordinatorAnswersZerosAndStillLogs) {
  auto coordinator = make(makeConfig());
  EXPECT_EQ(coordinator->getStats(), RecordingStats{});
  coordinator->stopAll();
  EXPECT_EQ(LogCapture::value(*logs.find("All recordings stopped"), "count"), "0");
  EXPECT_EQ(coordinator->state(), RecordingState::idle);

  coordinator->applyNewSplitSizes(std::nullopt, 512);
  const auto pushed = logs.find("Split sizes pushed to active recorders");
  ASSERT_TRUE(pushed);
  EXPECT_EQ(LogCapture::value(*pushed, "activeRecorders"), "0");
  EXPECT_EQ(LogCapture::value(*pushed, "primaryMB"), "default");
  EXPECT_EQ(LogCapture::value(*pushed, "secondaryMB"), "512");

  // The sizes were set before this recorder existed, so the coordinator must keep them for later
  // ones. A megabyte is 1,048,576 bytes: 512 of them give 536,870,912, and the primary default is
  // 2,048 of them.
  coordinator->prepareRecorder(track(3));
  EXPECT_EQ(coordinator->recorder(3)->primary().splitBytes(), 2'147'483'648u);
  EXPECT_EQ(coordinator->recorder(3)->secondary().splitBytes(), 536'870'912u);

  // A track without a recorder is no error: the call reports itself done and leaves a log record.
  EXPECT_TRUE(awaitOn(runtime, [&] { return coordinator->setSecondaryEnabled(9, true); }).done);
  EXPECT_EQ(logs.count("setSecondaryEnabled no recorder for track"), 1);
}

TEST_F(RecordingCoordinatorTest, AStopKeepsTheRecorderAndRemoveAllWithdrawsEveryRing) {
  auto coordinator = make(makeConfig());
  coordinator->prepareRecorder(track(2));
  start(*coordinator, track(1));
  ASSERT_TRUE(coordinator->hasRecorder(1));
  EXPECT_EQ(coordinator->state(), RecordingState::recording);
  feed(slotRing(1), 0, 20'000, BitDepth::int24);
  // 20,000 samples are two blocks of 8,192 and a rest of 3,616. Waiting for 16,384 leaves that
  // rest for the stop to write.
  EXPECT_TRUE(eventually([&] { return coordinator->getStats().totalSamplesWritten >= 16'384; }));
  // Track 2 is only prepared, yet it counts as active; only track 1 counts as recording.
  EXPECT_EQ(coordinator->getStats().activeRecorders, 2);
  EXPECT_EQ(coordinator->getStats().recordingRecorders, 1);

  coordinator->stopRecording(1);
  EXPECT_TRUE(coordinator->hasRecorder(1));
  EXPECT_EQ(slotRing(1), coordinator->recorder(1)->ringBuffer()->buffer);
  const auto files = sortedFiles(folder / "primary");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(readWav(files[0]).samples.size(), 20'000u);  // the tail was drained

  coordinator->removeAll();
  EXPECT_FALSE(coordinator->hasRecorder(1));
  EXPECT_FALSE(coordinator->hasRecorder(2));
  EXPECT_EQ(slotRing(1), nullptr);
  EXPECT_EQ(slotRing(2), nullptr);
  EXPECT_EQ(logs.count("Recorder removed for track"), 2);
  EXPECT_EQ(logs.count("All recorders removed"), 1);
}

// A start given a ring position (where a gate opening began) begins both
// copies there; a position the ring no longer holds moves forward to a
// quarter of the ring past the oldest sample it holds.
TEST_F(RecordingCoordinatorTest, AStartAtARingPositionBeginsBothCopiesThere) {
  const struct {
    std::uint64_t fed;
    std::uint64_t asked;
    // In the last row the ring holds samples from 200,000 - 131,072 = 68,928 on, so position 10 is
    // gone. A quarter ring further, 32,768 samples, the take begins at 101,696 and holds 98,304
    // samples. An asked position of 0 is a real position, not a missing one.
    std::uint64_t first;
  } rows[] = {{5'000, 1'200, 1'200}, {5'000, 0, 0}, {200'000, 10, 200'000 - 131'072 * 3 / 4}};
  for (std::size_t row = 0; row < std::size(rows); ++row) {
    // Each row writes to folders of its own, so exactly one file per copy can be expected.
    auto config = makeConfig(0.5f);  // a ring of 131,072 samples
    config.outputDirectory = folder / ("primary" + std::to_string(row));
    config.secondaryOutputDirectory = folder / ("secondary" + std::to_string(row));
    auto coordinator = make(config);
    coordinator->prepareRecorder(track(1, true));
    feed(slotRing(1), 0, rows[row].fed, BitDepth::int24);
    awaitOn(runtime, [&] { return coordinator->startRecording(track(1, true), rows[row].asked); });
    coordinator->stopRecording(1);
    for (const char* copy : {"primary", "secondary"}) {
      const auto files = sortedFiles(folder / (copy + std::to_string(row)));
      ASSERT_EQ(files.size(), 1u) << copy << " row " << row;
      const auto content = readWav(files[0]);
      EXPECT_EQ(content.samples.size(), rows[row].fed - rows[row].first) << copy << " row " << row;
      ASSERT_FALSE(content.samples.empty());
      EXPECT_EQ(content.samples.front(), expectedCode(rows[row].first, BitDepth::int24)) << copy << " row " << row;
    }
  }
}

// The second start must complete rather than fail or hang. It is logged as already recording, and
// the coordinator still logs a start for both calls.
TEST_F(RecordingCoordinatorTest, StartingARecordingTrackAgainCompletes) {
  auto coordinator = make(makeConfig());
  start(*coordinator, track(5));
  start(*coordinator, track(5));
  EXPECT_EQ(logs.count("TrackRecorder already recording"), 1);
  EXPECT_EQ(logs.count("Recording started for track"), 2);
  coordinator->stopAll();
}

TEST_F(RecordingCoordinatorTest, TheTeardownOfAnOldCoordinatorLeavesANewerRingInPlace) {
  auto old = make(makeConfig());
  start(*old, track(1));
  auto newer = make(makeConfig());
  // Both coordinators use the same render state, so this puts the newer ring in the slot while the
  // old recorder is still recording from its own.
  newer->prepareRecorder(track(1));
  auto* newerRing = newer->recorder(1)->ringBuffer()->buffer;
  ASSERT_EQ(slotRing(1), newerRing);

  old.reset();  // its release stops and removes what it holds
  // Teardown may clear a slot only while it still holds the coordinator's own ring; clearing it
  // regardless would cut the newer recorder off from its input.
  EXPECT_EQ(slotRing(1), newerRing);
  EXPECT_EQ(logs.count("All recorders removed"), 1);
  newer.reset();
  EXPECT_EQ(slotRing(1), nullptr);
}

TEST_F(RecordingCoordinatorTest, ReleasingTheCoordinatorClosesARecordingInProgress) {
  auto coordinator = make(makeConfig());
  start(*coordinator, track(6, true));
  feed(slotRing(6), 0, 1000, BitDepth::int24);
  // No stop comes first, so the release itself must drain the 1,000 samples, less than one block,
  // and close both files.
  coordinator.reset();
  for (const char* copy : {"primary", "secondary"}) {
    const auto files = sortedFiles(folder / copy);
    ASSERT_EQ(files.size(), 1u) << copy;
    const auto content = readWav(files[0]);
    EXPECT_EQ(content.dataSize, 1000u * 3) << copy;  // the header was patched at close
    EXPECT_EQ(content.samples.size(), 1000u) << copy;
  }
  EXPECT_EQ(slotRing(6), nullptr);
}

}  // namespace
}  // namespace zx4::test
