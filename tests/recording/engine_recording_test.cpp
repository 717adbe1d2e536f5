// Recording through the engine on the simulated interface, clocked by the
// test one buffer at a time. The heartbeat is stopped so that each test
// decides when the gate flags are polled.

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include <fstream>
#include <set>

#include "engine/simulated_engine_fixture.hpp"
#include "platform/signal_generator.hpp"
#include "recorder_support.hpp"
#include "recording/recording_coordinator.hpp"
#include "render/track_slots.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;
using testing_support::kInterface;
using Files = std::set<fs::path>;

constexpr std::uint32_t kFrames = 512;
const platform::SignalSpec kBursts = platform::SignalSpec::burst(0.5f, 1000.0, 0.25, 0.25);

class EngineRecordingTest : public testing_support::SimulatedEngineFixture {
 protected:
  void SetUp() override {
    applyRecordingSettings(takes());
    label_ = addInputLabel(0);
    id_ = createListeningTrack();
    start(kInterface, kInterface);
    run([&]() -> boost::asio::awaitable<void> { co_await engine().stopHeartbeat(EngineStopReason::requested); });
  }

  fs::path takes() const { return home_.folder() / "takes"; }
  fs::path copies() const { return home_.folder() / "copies"; }

  void applyRecordingSettings(const fs::path& primary, double fsyncSeconds = 20.0) {
    RecordingSettings settings;
    settings.primaryPath = primary.string();
    settings.secondaryPath = copies().string();
    settings.secondaryFormat = AudioFileFormat::wav;
    settings.attackTimeMs = 0.0f;
    settings.releaseTimeMs = 50.0f;
    settings.fsyncIntervalSeconds = fsyncSeconds;
    run([&]() -> boost::asio::awaitable<void> { co_await engine().updateRecordingSettings(settings); });
  }

  Uuid addInputLabel(std::uint16_t channel) {
    HWLabel label;
    label.id = Uuid::random();
    label.name = "In " + std::to_string(channel);
    label.hwIndex = channel;
    run([&]() -> boost::asio::awaitable<void> {
      co_await engine().hwLabelStore()->load();
      co_await engine().hwLabelStore()->add(label);
    });
    return label.id;
  }

  std::uint16_t createListeningTrack() {
    const auto id = run([&]() -> boost::asio::awaitable<std::uint16_t> {
      const std::optional<std::string> none;
      co_return (co_await engine().createTrack(none, none, "FR"))->id;
    });
    TrackSettings input;
    input.hwInputLabelId = label_;
    input.attackTimeMs = 0.0f;
    input.releaseTimeMs = 50.0f;
    update(id, input);
    return id;
  }

  void update(std::uint16_t id, TrackSettings settings) {
    run([&]() -> boost::asio::awaitable<void> { co_await engine().updateTrack(id, settings); });
  }

  void setState(std::uint32_t state, std::uint16_t id = 0) {
    TrackSettings settings;
    settings.trackState = state;
    update(id ? id : id_, settings);
  }

  // One heartbeat poll, then every recording operation it queued.
  void poll() {
    run([&]() -> boost::asio::awaitable<void> {
      co_await engine().checkTrackStateTransitions();
      co_await engine().recordingOperationsSettled();
    });
  }

  std::uint32_t renderState(std::uint16_t id = 0) {
    return render::Track_getState(engine().renderState().state(), (id ? id : id_) - 1u);
  }

  // Renders buffer after buffer until `condition` holds; returns the frames.
  template <typename Condition>
  std::uint64_t renderUntil(Condition condition) {
    std::uint64_t frames = 0;
    for (int buffer = 0; buffer < 1000 && !condition(); ++buffer) frames += render(1);
    EXPECT_TRUE(condition());
    return frames;
  }

  std::uint64_t render(unsigned buffers) {
    EXPECT_EQ(hardware().renderBuffers(buffers), buffers);
    return std::uint64_t{buffers} * kFrames;
  }

  static Files filesIn(const fs::path& folder) {
    const auto sorted = test::sortedFiles(folder);
    return Files(sorted.begin(), sorted.end());
  }

  // The one file of `folder` that is not in `seen`, added to it.
  static fs::path newFile(const fs::path& folder, Files& seen) {
    std::vector<fs::path> fresh;
    for (const auto& file : filesIn(folder)) {
      if (seen.insert(file).second) fresh.push_back(file);
    }
    EXPECT_EQ(fresh.size(), 1u);
    return fresh.empty() ? fs::path() : fresh.front();
  }

  static std::vector<std::int32_t> expectedCodes(const platform::SignalSpec& signal, std::uint64_t firstFrame,
                                                 std::size_t count) {
    std::vector<float> samples(count);
    platform::SignalGenerator(signal).generate(samples.data(), static_cast<std::uint32_t>(count), firstFrame, 48000.0);
    std::vector<std::int32_t> codes;
    const auto scale = static_cast<float>(fullScale(BitDepth::int24));
    for (const float sample : samples) codes.push_back(static_cast<std::int32_t>(sample * scale));
    return codes;
  }

  Uuid label_;
  std::uint16_t id_ = 0;
};

TEST_F(EngineRecordingTest, EachBurstOnAnArmedTrackIsOneFileFromItsRecordersStart) {
  hardware().setInputSignal(kInterface, 0, kBursts);
  setState(TrackState::armed);
  const auto mark = logMark();
  std::uint64_t frames = 0;
  Files seen;
  for (int burst = 0; burst < 3; ++burst) {
    frames += renderUntil([&] { return renderState() == TrackState::recording; });
    poll();
    ASSERT_EQ(engine().recordingStats()->recordingRecorders, 1);
    const std::uint64_t started = frames;  // no preroll: the file begins here
    frames += renderUntil([&] { return renderState() == TrackState::armed; });
    poll();
    EXPECT_EQ(engine().recordingStats()->recordingRecorders, 0);
    const auto content = test::readWav(newFile(takes(), seen));
    EXPECT_EQ(content.samples, expectedCodes(kBursts, started, frames - started)) << "burst " << burst;
  }
  EXPECT_EQ(countSince(mark, "Auto-recording started for track"), 3);
  EXPECT_EQ(engine().tracks().at(id_).trackState, TrackState::armed);
  EXPECT_TRUE(filesIn(copies()).empty());  // the track records no copy
}

TEST_F(EngineRecordingTest, AGateThatOpensAndClosesBetweenTwoPollsGetsAStartThenAStop) {
  hardware().setInputSignal(kInterface, 0, kBursts);
  setState(TrackState::armed);
  renderUntil([&] { return renderState() == TrackState::recording; });
  renderUntil([&] { return renderState() == TrackState::armed; });
  const auto mark = logMark();
  poll();
  std::vector<std::string> order;
  for (const auto& message : messagesSince(mark)) {
    if (message.starts_with("Auto-recording") || message == "Recording stopped for track") order.push_back(message);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Auto-recording triggered by threshold (flag)",
                                             "Auto-recording stopped by release (flag)",
                                             "Auto-recording started for track", "Recording stopped for track"}));
  const auto& slot = engine().renderState().state()->tracks[id_ - 1];
  EXPECT_FALSE(slot.recordingJustStarted.load());
  EXPECT_FALSE(slot.recordingJustStopped.load());
  EXPECT_EQ(engine().tracks().at(id_).trackState, TrackState::armed);
  EXPECT_EQ(engine().recordingStats()->recordingRecorders, 0);
  EXPECT_TRUE(engine().recordingCoordinator()->hasRecorder(id_));
}

TEST_F(EngineRecordingTest, ManualRecordingRunsFromItsStartUntilItIsStopped) {
  const auto sine = platform::SignalSpec::sine(0.25f, 440.0);
  hardware().setInputSignal(kInterface, 0, sine);
  std::uint64_t frames = render(3);
  Files seen;
  const struct {
    std::uint32_t from;
    std::uint32_t back;
    const char* started;
  } rows[] = {{TrackState::idle, TrackState::idle, "Manual recording started for track"},
              {TrackState::armed, TrackState::armed, "Manual recording started for armed track"}};
  for (const auto& row : rows) {
    setState(row.from);
    const auto mark = logMark();
    setState(TrackState::manualRecording);
    EXPECT_EQ(countSince(mark, row.started), 1);
    const std::uint64_t started = frames;
    frames += render(40);
    setState(row.back);
    EXPECT_EQ(renderState(), row.back);
    EXPECT_EQ(countSince(mark, "Recording stopped for track"), 2);  // the coordinator's and the update's
    EXPECT_EQ(test::readWav(newFile(takes(), seen)).samples, expectedCodes(sine, started, 40 * kFrames));
  }
}

TEST_F(EngineRecordingTest, TheSecondaryCopySwitchedOffAndOnLiveHoldsWhatFollows) {
  const auto sine = platform::SignalSpec::sine(0.25f, 440.0);
  hardware().setInputSignal(kInterface, 0, sine);
  const auto copy = [&](bool enabled) {
    TrackSettings settings;
    settings.secondaryRecordingEnabled = enabled;
    update(id_, settings);
  };
  copy(true);  // the recorder is made with a secondary copy
  setState(TrackState::manualRecording);
  std::uint64_t frames = render(20);
  const auto recorder = engine().recordingCoordinator()->recorder(id_);
  const auto secondaryWritten = [&] {
    const auto writer = recorder->writers().writer(WriterPair::Slot::secondary);
    return writer ? writer->samplesWritten() : 0;
  };
  ASSERT_TRUE(test::eventually([&] { return secondaryWritten() >= 8192; }));
  copy(false);  // a live disable keeps the blocks already written
  frames += render(10);
  copy(true);
  const std::uint64_t copied = frames;
  frames += render(30);
  setState(TrackState::idle);

  const auto primary = test::sortedFiles(takes());
  ASSERT_EQ(primary.size(), 1u);
  EXPECT_EQ(test::readWav(primary[0]).samples, expectedCodes(sine, 0, frames));
  // Two copies: the one made at the start and the one switched on live.
  const auto secondaries = test::sortedFiles(copies());
  ASSERT_EQ(secondaries.size(), 2u);
  std::vector<std::vector<std::int32_t>> contents;
  for (const auto& file : secondaries) contents.push_back(test::readWav(file).samples);
  const auto& live = contents[0].size() == frames - copied ? contents[0] : contents[1];
  const auto& early = contents[0].size() == frames - copied ? contents[1] : contents[0];
  EXPECT_EQ(live, expectedCodes(sine, copied, frames - copied));
  EXPECT_EQ(early, expectedCodes(sine, 0, 8192));
}

TEST_F(EngineRecordingTest, AManualStartThatFailsPutsTheTrackBackAndReportsTheError) {
  std::ofstream(home_.folder() / "blocker") << "not a folder";
  applyRecordingSettings(home_.folder() / "blocker" / "takes");
  TrackSettings settings;
  settings.trackState = TrackState::manualRecording;
  settings.threshold = -10.0f;
  const auto mark = logMark();
  const auto error = errorOf<std::exception>([&]() -> boost::asio::awaitable<void> {
    co_await engine().updateTrack(id_, settings);
  });
  EXPECT_TRUE(error);
  EXPECT_EQ(countSince(mark, "Failed to start manual recording"), 1);
  EXPECT_EQ(renderState(), TrackState::idle);
  EXPECT_EQ(engine().tracks().at(id_).trackState, TrackState::idle);
  EXPECT_EQ(engine().tracks().at(id_).threshold, -40.0f);
  EXPECT_TRUE(engine().recordingCoordinator()->hasRecorder(id_));  // it stays prepared
}

TEST_F(EngineRecordingTest, AFailedAutomaticStartReArmsUntilAGateOpeningSucceeds) {
  std::ofstream(home_.folder() / "blocker") << "not a folder";
  applyRecordingSettings(home_.folder() / "blocker" / "takes");
  hardware().setInputSignal(kInterface, 0, platform::SignalSpec::sine(0.5f, 1000.0));
  setState(TrackState::armed);
  const auto* ring = engine().renderState().state()->tracks[id_ - 1].ringBuffer.load();
  EXPECT_NE(ring, nullptr);
  const auto mark = logMark();
  for (int attempt = 1; attempt <= 2; ++attempt) {
    renderUntil([&] { return renderState() == TrackState::recording; });
    poll();
    EXPECT_EQ(countSince(mark, "Failed to start auto-recording"), attempt);
    EXPECT_EQ(renderState(), TrackState::armed);  // ready for the next opening
  }

  // New settings drop the coordinator and its rings; the track stays armed
  // and its next opening records under the new settings.
  applyRecordingSettings(takes(), 3.0);
  EXPECT_EQ(countSince(mark, "RecordingCoordinator invalidated for new settings"), 1);
  EXPECT_FALSE(engine().recordingCoordinator());
  EXPECT_EQ(engine().renderState().state()->tracks[id_ - 1].ringBuffer.load(), nullptr);
  EXPECT_EQ(renderState(), TrackState::armed);
  renderUntil([&] { return renderState() == TrackState::recording; });
  poll();
  EXPECT_EQ(countSince(mark, "Auto-recording started for track"), 1);
  EXPECT_EQ(engine().recordingCoordinator()->fsyncIntervalSeconds(), 5.0);
  render(20);
  setState(TrackState::idle);
  EXPECT_EQ(filesIn(takes()).size(), 1u);
}

TEST_F(EngineRecordingTest, AStartAskedWhileTheStopIsClosingFilesIsNotLost) {
  setState(TrackState::manualRecording);
  render(10);
  const auto updateTo = [this](std::uint32_t state) {
    TrackSettings settings;
    settings.trackState = state;
    return boost::asio::co_spawn(
        runtime_.control(),
        [this, settings]() -> boost::asio::awaitable<bool> { co_return co_await engine().updateTrack(id_, settings); },
        boost::asio::use_future);
  };
  auto stop = updateTo(TrackState::idle);
  auto restart = updateTo(TrackState::manualRecording);
  EXPECT_TRUE(stop.get());
  EXPECT_TRUE(restart.get());
  EXPECT_EQ(renderState(), TrackState::manualRecording);
  EXPECT_EQ(engine().recordingStats()->recordingRecorders, 1);
  render(10);
  setState(TrackState::idle);
  EXPECT_EQ(filesIn(takes()).size(), 2u);
}

TEST_F(EngineRecordingTest, DeletingATrackClosesAndRemovesItsRecorder) {
  setState(TrackState::manualRecording);
  render(10);
  EXPECT_TRUE(run([&]() -> boost::asio::awaitable<bool> { co_return co_await engine().deleteTrack(id_); }));
  EXPECT_FALSE(engine().recordingCoordinator()->hasRecorder(id_));
  EXPECT_EQ(engine().renderState().state()->tracks[id_ - 1].ringBuffer.load(), nullptr);
  const auto files = test::sortedFiles(takes());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(test::readWav(files[0]).samples.size(), 10u * kFrames);
}

TEST_F(EngineRecordingTest, ClosingEveryRecordingCountsTheOnesThatWereRecording) {
  const auto second = createListeningTrack();
  setState(TrackState::armed, second);
  setState(TrackState::manualRecording);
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
  setState(TrackState::armed);  // prepared at 48 kHz
  stop();
  start(kInterface, kInterface, 96000);
  run([&]() -> boost::asio::awaitable<void> { co_await engine().stopHeartbeat(EngineStopReason::requested); });
  setState(TrackState::manualRecording);
  render(10);
  setState(TrackState::idle);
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
  const auto& slot = engine().renderState().state()->tracks[id_ - 1];
  EXPECT_EQ(slot.attackTimeSamples.load(), 480u);
  stop();
  start(kInterface, kInterface, 96000);
  EXPECT_EQ(slot.attackTimeSamples.load(), 960u);
  EXPECT_EQ(slot.releaseTimeSamples.load(), 4800u);  // the 50 ms of the recording settings
}

}  // namespace
}  // namespace zx4
