// Recording through the engine on the simulated interface, clocked by the
// test one buffer at a time (engine_recording_fixture.hpp).

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include <fstream>

#include "engine_recording_fixture.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;
using testing_support::EngineRecordingTest;
using testing_support::Files;
using testing_support::kBursts;
using testing_support::kFrames;
using testing_support::kInterface;

// Drives tracks through gated and manual takes, then compares the WAV files, the log, the recorder
// counts and the render state with what the rendered frames predict. Tests that check sample
// values keep a running frame count, because the simulated input goes on from take to take and the
// expected samples are computed from that absolute position. A gate changes state while buffers
// render, but its start and stop reach the recorder at the next poll, whereas a state set by an
// update is in force when setState returns. Log counts need a mark taken before the step they
// cover.
TEST_F(EngineRecordingTest, EachBurstOnAnArmedTrackIsOneFileFromTheBufferWhereItRose) {
  hardware().setInputSignal(kInterface, 0, kBursts);
  setState(TrackRecordingState::armed);
  const auto mark = logMark();
  std::uint64_t frames = 0;
  Files seen;
  for (int burst = 0; burst < 3; ++burst) {
    // Searching from the current frame, before anything renders, finds the burst about to come.
    // The recorder starts only at the poll after the gate opened, so the file has to reach back to
    // this buffer.
    const std::uint64_t started = bufferWhereSignalRises(kBursts, frames);  // not where the poll came
    frames += renderUntil([&] { return renderState() == TrackRecordingState::recording; });
    poll();
    ASSERT_EQ(engine().recordingStats()->recordingRecorders, 1);
    frames += renderUntil([&] { return renderState() == TrackRecordingState::armed; });
    poll();
    EXPECT_EQ(engine().recordingStats()->recordingRecorders, 0);
    const auto content = test::readWav(newFile(takes(), seen));
    // The take ends with the buffer in which the track fell back to armed, which is where the
    // count now stands.
    EXPECT_EQ(content.samples, expectedCodes(kBursts, started, frames - started)) << "burst " << burst;
  }
  EXPECT_EQ(countSince(mark, "Auto-recording started for track"), 3);
  EXPECT_EQ(engine().trackTable().tracks().at(id_).trackState, TrackRecordingState::armed);
  EXPECT_TRUE(filesIn(copies()).empty());  // the track records no copy
}

// Both gate changes are rendered with no poll in between, so a single poll finds a start and a
// stop pending together. Carried out the other way round, the stop would find nothing recording
// and the start would leave the track recording after its gate had closed.
TEST_F(EngineRecordingTest, AGateThatOpensAndClosesBetweenTwoPollsGetsAStartThenAStop) {
  hardware().setInputSignal(kInterface, 0, kBursts);
  setState(TrackRecordingState::armed);
  renderUntil([&] { return renderState() == TrackRecordingState::recording; });
  renderUntil([&] { return renderState() == TrackRecordingState::armed; });
  const auto mark = logMark();
  poll();
  std::vector<std::string> order;
  // Other entries from the same stretch are dropped, so only the order of these four messages
  // counts: both flags are noticed first, then the start and the stop are carried out.
  for (const auto& message : messagesSince(mark)) {
    if (message.starts_with("Auto-recording") || message == "Recording stopped for track") order.push_back(message);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Auto-recording triggered by threshold (flag)",
                                             "Auto-recording stopped by release (flag)",
                                             "Auto-recording started for track", "Recording stopped for track"}));
  // Track ids count from 1 and render slots from 0.
  const auto& slot = engine().renderState().state()->tracks[id_ - 1];
  EXPECT_FALSE(slot.recordingJustStarted.load());
  EXPECT_FALSE(slot.recordingJustStopped.load());
  EXPECT_EQ(engine().trackTable().tracks().at(id_).trackState, TrackRecordingState::armed);
  EXPECT_EQ(engine().recordingStats()->recordingRecorders, 0);
  EXPECT_TRUE(engine().recordingCoordinator()->hasRecorder(id_));
}

// Each row makes a take of 40 buffers, 20480 frames at 512 a buffer. The first begins at frame
// 1536, after the three buffers rendered beforehand, and the second at 22016, so a take that held
// earlier samples would not match.
TEST_F(EngineRecordingTest, ManualRecordingRunsFromItsStartUntilItIsStopped) {
  const auto sine = platform::SignalSpec::sine(0.25f, 440.0);
  hardware().setInputSignal(kInterface, 0, sine);
  std::uint64_t frames = render(3);
  Files seen;
  const struct {
    std::uint32_t from;
    std::uint32_t back;
    const char* started;
  } rows[] = {{TrackRecordingState::idle, TrackRecordingState::idle, "Manual recording started for track"},
              {TrackRecordingState::armed, TrackRecordingState::armed, "Manual recording started for armed track"}};
  for (const auto& row : rows) {
    setState(row.from);
    const auto mark = logMark();
    setState(TrackRecordingState::manualRecording);
    EXPECT_EQ(countSince(mark, row.started), 1);
    const std::uint64_t started = frames;
    frames += render(40);
    setState(row.back);
    EXPECT_EQ(renderState(), row.back);
    EXPECT_EQ(countSince(mark, "Recording stopped for track"), 2);  // the coordinator's and the update's
    EXPECT_EQ(test::readWav(newFile(takes(), seen)).samples, expectedCodes(sine, started, 40 * kFrames));
  }
}

// A take that begins with its copy, and one whose copy is first switched on
// during the take: a copy switched on holds what follows the switch, one
// switched off keeps the blocks already written, and one switched on again
// is a new file that holds what follows.
struct LiveCopyCase {
  // Ends up in the test's name, so it must be unique among the cases and hold only letters, digits
  // and underscores, as GoogleTest requires.
  const char* name;
  bool copyAtStart;
};

// GoogleTest finds this through argument-dependent lookup; without it a failure would print the
// struct as raw bytes.
void PrintTo(const LiveCopyCase& row, std::ostream* out) { *out << row.name; }

class LiveCopyTest : public EngineRecordingTest, public ::testing::WithParamInterface<LiveCopyCase> {};

// With 512-frame buffers the copy goes off at frame 10240 and on again at 15360, and the take ends
// at 30720. The primary has to run through all of it in one file, whatever happens to the copy.
TEST_P(LiveCopyTest, TheSecondaryCopySwitchedOffAndOnLiveHoldsWhatFollows) {
  const auto sine = platform::SignalSpec::sine(0.25f, 440.0);
  hardware().setInputSignal(kInterface, 0, sine);
  setCopy(GetParam().copyAtStart);
  setState(TrackRecordingState::manualRecording);
  std::uint64_t frames = render(4);
  std::uint64_t firstCopied = 0;
  if (!GetParam().copyAtStart) {
    setCopy(true);  // the take began without a copy
    firstCopied = frames;
  }
  frames += render(16);  // one whole block of the copy
  const auto recorder = engine().recordingCoordinator()->recorder(id_);
  // There may be no writer for the copy at the moment of asking, which counts as nothing written.
  const auto secondaryWritten = [&] {
    const auto writer = recorder->secondary().writer();
    return writer ? writer->samplesWritten() : 0;
  };
  // The test renders faster than it can assume the block is written, so it waits; switching the
  // copy off sooner could leave that file short of the 8192 samples checked below.
  ASSERT_TRUE(test::eventually([&] { return secondaryWritten() >= 8192; }));
  setCopy(false);  // a live disable keeps the blocks already written
  frames += render(10);
  setCopy(true);
  const std::uint64_t copied = frames;
  frames += render(30);
  EXPECT_EQ(onStrand([this] { return engine().trackTable().get(id_)->recordingError; }), std::nullopt);
  setState(TrackRecordingState::idle);

  const auto primary = test::sortedFiles(takes());
  ASSERT_EQ(primary.size(), 1u);
  EXPECT_EQ(test::readWav(primary[0]).samples, expectedCodes(sine, 0, frames));
  // Two copies: the first one (made at the start or switched on live) and
  // the one switched on again.
  const auto secondaries = test::sortedFiles(copies());
  ASSERT_EQ(secondaries.size(), 2u);
  std::vector<std::vector<std::int32_t>> contents;
  for (const auto& file : secondaries) contents.push_back(test::readWav(file).samples);
  // The order of the files is not relied on to tell the copies apart; their length is. The later
  // copy holds 30720 - 15360 = 15360 frames, the early one 8192. If neither length fits, the
  // comparisons below fail.
  const auto& live = contents[0].size() == frames - copied ? contents[0] : contents[1];
  const auto& early = contents[0].size() == frames - copied ? contents[1] : contents[0];
  EXPECT_EQ(live, expectedCodes(sine, copied, frames - copied));
  // A copy made at the start covers 10240 frames by the time it is switched off, but only its one
  // whole block is expected, frames 0 to 8191. The one switched on live covers 2048 to 10239,
  // exactly a block.
  EXPECT_EQ(early, expectedCodes(sine, firstCopied, 8192));
}

INSTANTIATE_TEST_SUITE_P(Copies, LiveCopyTest,
                         ::testing::Values(LiveCopyCase{"copyAtStart", true}, LiveCopyCase{"copySwitchedOnLive", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The output folder lies below a plain file, so it cannot be created and the start fails inside
// the update. The update then has to undo all it brought, the new threshold as well as the state.
TEST_F(EngineRecordingTest, AManualStartThatFailsPutsTheTrackBackAndReportsTheError) {
  std::ofstream(home_.path() / "blocker") << "not a folder";
  applyRecordingSettings(home_.path() / "blocker" / "takes");
  TrackSettings settings;
  settings.trackState = TrackRecordingState::manualRecording;
  settings.threshold = -10.0f;
  const auto mark = logMark();
  const auto error = errorOf<std::exception>([&]() -> boost::asio::awaitable<void> {
    co_await engine().updateTrack(id_, settings);
  });
  EXPECT_TRUE(error);
  EXPECT_EQ(countSince(mark, "Failed to start manual recording"), 1);
  EXPECT_EQ(renderState(), TrackRecordingState::idle);
  EXPECT_EQ(engine().trackTable().tracks().at(id_).trackState, TrackRecordingState::idle);
  EXPECT_EQ(engine().trackTable().tracks().at(id_).threshold, -40.0f);
  EXPECT_TRUE(engine().recordingCoordinator()->hasRecorder(id_));  // it stays prepared
}

TEST_F(EngineRecordingTest, AStartAskedWhileTheStopIsClosingFilesIsNotLost) {
  setState(TrackRecordingState::manualRecording);
  render(10);
  const auto updateTo = [this](std::uint32_t state) {
    TrackSettings settings;
    settings.trackState = state;
    // The settings are captured by value because the coroutine outlives this call; a reference
    // would dangle once updateTo returns.
    return boost::asio::co_spawn(
        runtime_.control(),
        [this, settings]() -> boost::asio::awaitable<bool> { co_return co_await engine().updateTrack(id_, settings); },
        boost::asio::use_future);
  };
  // Both updates are launched before either future is waited for, so the restart can arrive while
  // the stop is still at work. Waiting for the stop first would remove the overlap under test.
  auto stop = updateTo(TrackRecordingState::idle);
  auto restart = updateTo(TrackRecordingState::manualRecording);
  EXPECT_TRUE(stop.get());
  EXPECT_TRUE(restart.get());
  EXPECT_EQ(renderState(), TrackRecordingState::manualRecording);
  EXPECT_EQ(engine().recordingStats()->recordingRecorders, 1);
  render(10);
  setState(TrackRecordingState::idle);
  EXPECT_EQ(filesIn(takes()).size(), 2u);
}

// Deleting in the middle of a take must still leave a finished file with all 10 buffers, 5120
// samples. The render slot has to lose its ring along with the recorder, or it would keep pointing
// at a ring that no recorder drains.
TEST_F(EngineRecordingTest, DeletingATrackClosesAndRemovesItsRecorder) {
  setState(TrackRecordingState::manualRecording);
  render(10);
  EXPECT_TRUE(run([&]() -> boost::asio::awaitable<bool> { co_return co_await engine().deleteTrack(id_); }));
  EXPECT_FALSE(engine().recordingCoordinator()->hasRecorder(id_));
  EXPECT_EQ(engine().renderState().state()->tracks[id_ - 1].ringBuffer.load(), nullptr);
  const auto files = test::sortedFiles(takes());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(test::readWav(files[0]).samples.size(), 10u * kFrames);
}

// Both tracks have a recorder, but the armed one is not recording, so the first close counts 1.
// The second finds nothing under way and returns 0; it still logs that all recordings stopped,
// hence 2, while the in-flight message stays at 1.
TEST_F(EngineRecordingTest, ClosingEveryRecordingCountsTheOnesThatWereRecording) {
  const auto second = createListeningTrack();
  setState(TrackRecordingState::armed, second);
  setState(TrackRecordingState::manualRecording);
  render(4);
  const auto mark = logMark();
  const auto close = [&] {
    return run([&]() -> boost::asio::awaitable<int> { co_return co_await engine().closeAllRecordings(); });
  };
  EXPECT_EQ(close(), 1);
  EXPECT_EQ(countSince(mark, "In-flight recordings closed"), 1);
  EXPECT_EQ(close(), 0);
  EXPECT_EQ(countSince(mark, "In-flight recordings closed"), 1);
  EXPECT_EQ(countSince(mark, "All recordings stopped"), 2);
  EXPECT_TRUE(engine().recordingCoordinator()->hasRecorder(second));
}

TEST_F(EngineRecordingTest, ARestartAtAnotherRateRecordsAtThatRate) {
  setState(TrackRecordingState::armed);  // prepared at 48 kHz
  stop();
  start(kInterface, kInterface, 96000);
  run([&]() -> boost::asio::awaitable<void> { co_await engine().stopHeartbeat(EngineStopReason::requested); });
  setState(TrackRecordingState::manualRecording);
  render(10);
  setState(TrackRecordingState::idle);
  const auto files = test::sortedFiles(takes());
  ASSERT_EQ(files.size(), 1u);
  const auto content = test::readWav(files[0]);
  EXPECT_EQ(content.sampleRate, 96000u);
  EXPECT_EQ(content.samples.size(), 10u * kFrames);
}

TEST_F(EngineRecordingTest, GateTimesOfAnUpdateFollowTheTrackToAnotherRate) {
  TrackSettings gate;
  gate.attackTimeMs = 10.0f;
  update(id_, gate);
  // Taken before the restart and read after it, so this reference relies on the engine keeping the
  // same render state across stop and start.
  const auto& slot = engine().renderState().state()->tracks[id_ - 1];
  // 10 ms at 48 samples per millisecond.
  EXPECT_EQ(slot.attackTimeSamples.load(), 480u);
  stop();
  start(kInterface, kInterface, 96000);
  // The same 10 ms at 96 kHz; a count of 480 carried over from the old rate would halve the attack
  // time.
  EXPECT_EQ(slot.attackTimeSamples.load(), 960u);
  EXPECT_EQ(slot.releaseTimeSamples.load(), 4800u);  // the 50 ms of the recording settings
}

}  // namespace
}  // namespace zx4
