// Takes cut short or started late, clocked by the test one buffer at a
// time: a start queued past what the ring holds says that samples were lost
// (no more than its passage), the device lost under a take is told on the
// track and marks the engaged tracks for the next boot (and the next start
// is told before the track shows recording again), and a stop of all
// ends every take in the buffer in which it was asked.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/audio_engine_test_peer.hpp"
#include "take_faults_support.hpp"
#include "file_bytes.hpp"
#include "recording/wav_header.hpp"
#include "engine/recording_stop.hpp"

namespace zx4 {
namespace {

using testing_support::kBursts;
using testing_support::kFrames;
using testing_support::kInterface;

// A gate start held at its files for longer than the ring holds: the take
// begins after its onset, and the track says that samples were lost.
TEST_F(TakeFaultsTest, AStartThatQueuedLongerThanTheRingHoldsSaysSamplesWereLost) {
  const auto creations = holdFileCreations();
  hardware().setInputSignal(kInterface, 0, kBursts);
  setState(TrackRecordingState::armed);
  renderUntil([&] { return renderState() == TrackRecordingState::recording; });
  pollWithTheStartHeldPastTheRing(*creations);
  const auto error = shownError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("Samples were lost before the writer caught up", 0), 0u) << *error;
  EXPECT_TRUE(pushedError(error));
  EXPECT_EQ(shownState(), TrackRecordingState::recording);
}

// A 50 ms passage whose gate opened and closed before the poll, so its take's
// end is known; its start is held at its files while the ring goes on
// past it. The take lost the whole passage and no more, whatever the start's
// lateness: the track says how long the passage was.
TEST_F(TakeFaultsTest, ALateStartSaysNoMoreWasLostThanThePassageItsTakeShouldHold) {
  const auto creations = holdFileCreations();
  const platform::SignalSpec passage = platform::SignalSpec::burst(0.5f, 1000.0, 0.05, 6.0);
  hardware().setInputSignal(kInterface, 0, passage);
  setState(TrackRecordingState::armed);
  renderUntil([&] { return renderState() == TrackRecordingState::recording; });
  renderUntil([&] { return renderState() == TrackRecordingState::armed; });
  pollWithTheStartHeldPastTheRing(*creations);

  const std::uint64_t began = bufferWhereSignalRises(passage, 0);
  const std::uint64_t ended = bufferWhereSignalFalls(passage, began) + 5 * kFrames;  // the 50 ms release tail
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(ended - began) / 48000.0);
  EXPECT_EQ(shownError(), "Samples were lost before the writer caught up: " + std::string(seconds) + " s of the take");
}

// The device dies under a manual take: the engine stops, the track keeps
// state 3 in its slot for the next boot but shows armed, waiting for the
// engine, and says its take ended with the device; the engine's next start
// clears it.
TEST_F(TakeFaultsTest, ATakeThatEndedWithTheDeviceSaysSoWhileTheEngineIsStopped) {
  setState(TrackRecordingState::manualRecording);
  render(10);
  hardware().killDevice(kInterface);
  ASSERT_TRUE(test::eventually([&] { return !onStrand([this] { return engine().running(); }); }));
  ASSERT_TRUE(test::eventually([&] { return shownError() == "The audio device was lost"; }));
  EXPECT_TRUE(pushedError("The audio device was lost"));
  EXPECT_EQ(shownState(), TrackRecordingState::armed);
  EXPECT_EQ(renderState(), TrackRecordingState::manualRecording);
  const auto stats = onStrand([this] { return engine().trackTable().stateStats(); });
  EXPECT_EQ(stats.recording, 0);
  EXPECT_EQ(stats.armed, 1);
  EXPECT_EQ(stats.waitingForEngine, 1);
  // The take closes after the stop is shown.
  EXPECT_TRUE(test::eventually([&] { return test::readWav(*filesIn(takes()).begin()).samples.size() == 10u * kFrames; }));
  start(testing_support::kSibling, testing_support::kSibling);  // the dead device stays dead
  EXPECT_EQ(shownError(), std::nullopt);
  EXPECT_TRUE(pushedError(std::nullopt));
  EXPECT_EQ(onStrand([this] { return engine().trackTable().stateStats().waitingForEngine; }), 0);
}

// A take started by hand while the engine is stopped opens no file and
// counts as no recording: the track shows armed, saying why. The engine's
// next start begins the take, which holds the audio from then on.
TEST_F(TakeFaultsTest, ATakeAskedOfAStoppedEngineOpensNoFileAndBeginsOnceTheEngineRuns) {
  const std::string waiting = "The engine is not running: the take begins once it runs.";
  stop();
  setState(TrackRecordingState::manualRecording);
  EXPECT_EQ(shownState(), TrackRecordingState::armed);
  EXPECT_EQ(shownError(), waiting);
  EXPECT_TRUE(pushedError(waiting));
  EXPECT_EQ(onStrand([this] { return engine().recordingStats()->recordingRecorders; }), 0);
  EXPECT_TRUE(filesIn(takes()).empty());
  onStrand([this] { return engine().getMeteringSnapshot(); });  // a levels client reads the tracks meanwhile

  start(kInterface, kInterface);
  run([&]() -> boost::asio::awaitable<void> { co_await AudioEngineTestPeer(engine()).recordingOperationsSettled(); });
  EXPECT_EQ(shownState(), TrackRecordingState::manualRecording);
  EXPECT_EQ(shownError(), std::nullopt);
  EXPECT_TRUE(pushedError(std::nullopt));
  render(10);
  setState(TrackRecordingState::idle);
  const auto files = filesIn(takes());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(test::readWav(*files.begin()).samples.size(), 10u * kFrames);
}

// A stop by hand calls off a take that waits for the engine: the track
// stays armed, as it showed, and the engine's next start opens no file.
TEST_F(TakeFaultsTest, AStopCallsOffATakeThatWaitsForTheEngine) {
  stop();
  setState(TrackRecordingState::manualRecording);
  const bool setIdle = run([this]() -> boost::asio::awaitable<bool> { co_return co_await stopTrackRecording(engine(), id_); });
  EXPECT_FALSE(setIdle);
  EXPECT_EQ(renderState(), TrackRecordingState::armed);
  EXPECT_EQ(shownError(), std::nullopt);
  EXPECT_TRUE(pushedError(std::nullopt));
  start(kInterface, kInterface);
  run([&]() -> boost::asio::awaitable<void> { co_await AudioEngineTestPeer(engine()).recordingOperationsSettled(); });
  // Checked before any buffer: armed, the track's gate may open a take of its own.
  EXPECT_EQ(shownState(), TrackRecordingState::armed);
  EXPECT_TRUE(filesIn(takes()).empty());
}

// The engine starts again after its device was lost under a take: clients
// are told that it is starting, then that it runs, before the track waiting
// for it shows recording again; when told it runs, the track still shows
// armed.
TEST_F(TakeFaultsTest, TheRunIsToldBeforeATrackThatWaitedForTheEngineShowsRecording) {
  setState(TrackRecordingState::manualRecording);
  render(10);
  hardware().killDevice(kInterface);
  ASSERT_TRUE(test::eventually([&] { return shownError() == "The audio device was lost"; }));

  struct Told {
    std::mutex lock;
    std::vector<std::string> events;
    void note(std::string event) {
      std::lock_guard guard(lock);
      events.push_back(std::move(event));
    }
  };
  const auto told = std::make_shared<Told>();
  onStrand([this, told] {
    const std::weak_ptr<AudioEngine> weakEngine = engine().shared_from_this();
    engine().setRunStateCallback([told, weakEngine, id = id_] {
      const auto engine = weakEngine.lock();
      if (!engine) return;
      const std::string run = engine->running() ? "running" : engine->starting() ? "starting" : "stopped";
      told->note(run + " with the track shown " + std::to_string(engine->trackTable().get(id)->trackState));
    });
    engine().setTrackConditionCallback([told](Track track) -> boost::asio::awaitable<void> {
      told->note("track " + std::to_string(track.trackState));
      co_return;
    });
    return 0;
  });
  start(testing_support::kSibling, testing_support::kSibling);  // the dead device stays dead

  std::lock_guard guard(told->lock);
  const std::vector<std::string> expected{"starting with the track shown 1", "running with the track shown 1",
                                          "track " + std::to_string(TrackRecordingState::manualRecording)};
  EXPECT_EQ(told->events, expected);
}

// Every take of a stop of all ends in the buffer of the request, although
// the first stop's files are held closing while buffers go on.
TEST_F(TakeFaultsTest, AStopOfAllEndsEveryTakeInTheBufferOfTheRequest) {
  const auto closes = std::make_shared<test::Gate>(false);
  AudioEngineTestPeer(engine()).setRecordingWriterFactory([closes](AudioFileFormat) -> std::shared_ptr<AudioWriter> {
    return std::make_shared<test::GatedWriter>(nullptr, nullptr, closes);
  });
  std::vector<std::uint16_t> ids{id_};
  while (ids.size() < 6) ids.push_back(createListeningTrack());
  for (const auto id : ids) setState(TrackRecordingState::manualRecording, id);
  render(10);
  auto stopped = boost::asio::co_spawn(
      runtime_.control(),
      [this]() -> boost::asio::awaitable<std::vector<std::uint16_t>> {
        co_return co_await stopEveryTrackRecording(engine());
      },
      boost::asio::use_future);
  ASSERT_TRUE(closes->waitForWaiter());
  render(20);
  closes->open();
  EXPECT_EQ(stopped.get(), ids);
  const auto files = filesIn(takes());
  ASSERT_EQ(files.size(), ids.size());
  for (const auto& file : files) EXPECT_EQ(test::readWav(file).samples.size(), 10u * kFrames) << file;
}

// The device dies with tracks engaged: the table is saved with those
// tracks marked, so that the restart that recovers from the loss arms them
// again whatever autoArmOnBoot says; a track armed or disarmed while the
// engine stands stopped is saved the same way.
TEST_F(TakeFaultsTest, TheTracksEngagedWhenTheDeviceIsLostAreSavedMarkedForTheNextBoot) {
  const auto recording = createListeningTrack();
  const auto idle = createListeningTrack();
  const auto marks = [this] {
    std::ifstream in(stateFile("settings.json"));
    const auto stored = nlohmann::json::parse(in, nullptr, false);
    std::map<std::uint16_t, bool> marked;
    if (!stored.is_object()) return marked;
    for (const auto& track : stored["tracks"]) marked[track["id"]] = track.value("armedWhenDeviceLost", false);
    return marked;
  };
  setState(TrackRecordingState::armed);
  setState(TrackRecordingState::manualRecording, recording);
  render(4);
  EXPECT_EQ(marks(), (std::map<std::uint16_t, bool>{{id_, false}, {recording, false}, {idle, false}}));
  hardware().killDevice(kInterface);
  ASSERT_TRUE(test::eventually([&] { return !onStrand([this] { return engine().running(); }); }));
  EXPECT_TRUE(test::eventually([&] {
    return marks() == std::map<std::uint16_t, bool>{{id_, true}, {recording, true}, {idle, false}};
  })) << stateFile("settings.json");
  setState(TrackRecordingState::idle, recording);
  setState(TrackRecordingState::armed, idle);
  EXPECT_EQ(marks(), (std::map<std::uint16_t, bool>{{id_, true}, {recording, false}, {idle, true}}));
}

}  // namespace
}  // namespace zx4
