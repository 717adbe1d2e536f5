// Eight armed tracks whose gates flap at 10 Hz on the simulated interface
// running in real time, until 2,000 gate openings have been logged: every
// opening becomes one take and no writer thread outlives its recording. The
// stops among them close files; a stop whose close is held shows that the
// control strand (and with it the heartbeat) goes on meanwhile.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/logging/log.hpp"
#include "engine/recording_control.hpp"
#include "engine/simulated_engine_fixture.hpp"
#include "recorder_support.hpp"
#include "recording/recording_coordinator.hpp"
#include "support/audio_engine_test_peer.hpp"
#include "support/test_log_sinks.hpp"

namespace zx4 {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing_support::kInterface;

constexpr int kTracks = 8;
// About 30 s of flapping on an idle machine; a loaded one takes longer to
// log as many openings, so the limit only stops a run that makes none.
constexpr int kOpenings = kTracks * 250;
constexpr auto kMostFlapping = std::chrono::minutes(10);
constexpr auto kOpening = "Auto-recording triggered by threshold (flag)";

// Threads of this process whose name marks them as recorder writers.
int writerThreads() {
  int count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    count += name.starts_with("TrackRec-") ? 1 : 0;
  }
  return count;
}

// Counts the records of a debug file of its own by message. Unlike the log
// ring, which keeps only the newest thousand, the file loses nothing however
// far behind a reader falls on a loaded machine; on tmpfs its flush per line
// costs next to nothing.
class DebugFileTally {
 public:
  DebugFileTally() { test::configureTestLogging(LogLevel::debug, (folder_ / "debug.log").string()); }

  ~DebugFileTally() { test::configureTestLogging(LogLevel::debug, std::nullopt); }

  // Lines read "[time] [level] [source] message key=value ...", and a
  // message is followed by a space even when no metadata follows it.
  void read() {
    records_.clear();
    std::ifstream file(folder_ / "debug.log");
    const std::string source = "] [" + std::string(kLogSource) + "] ";
    for (std::string line; std::getline(file, line);) {
      const auto at = line.find(source);
      if (at != std::string::npos) records_.push_back(line.substr(at + source.size()));
    }
  }

  int operator[](const std::string& message) const {
    const std::string start = message + " ";
    int count = 0;
    for (const auto& record : records_) count += record.starts_with(start) ? 1 : 0;
    return count;
  }

 private:
  test::TemporaryFolder folder_{"zx4-stress", fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                                            : fs::temp_directory_path()};
  std::vector<std::string> records_;
};

class RecordingStressTest : public testing_support::SimulatedEngineFixture {
 protected:
  RecordingStressTest() : SimulatedEngineFixture(platform::ClockMode::realTime) {}

  void prepare() {
    RecordingSettings settings;
    settings.primaryPath = (home_.path() / "takes").string();
    settings.secondaryPath.reset();
    settings.attackTimeMs = 0.0f;
    settings.releaseTimeMs = 10.0f;
    run([&]() -> boost::asio::awaitable<void> {
      co_await engine().updateRecordingSettings(settings);
      co_await AudioEngineTestPeer(engine()).hwLabelStore()->load();
      const std::optional<std::string> none;
      for (std::uint16_t channel = 0; channel < kTracks; ++channel) {
        HWLabel label;
        label.id = UUID::random();
        label.name = "In " + std::to_string(channel);
        label.hwIndex = channel;
        co_await AudioEngineTestPeer(engine()).hwLabelStore()->add(label);
        const auto track = co_await engine().createTrack(none, none, "FR");
        TrackSettings input;
        input.hwInputLabelId = label.id;
        input.attackTimeMs = 0.0f;
        input.releaseTimeMs = 10.0f;
        co_await engine().updateTrack(track->id, input);
      }
    });
  }

  void setStates(std::uint32_t state) {
    run([&]() -> boost::asio::awaitable<void> {
      TrackSettings settings;
      settings.trackState = state;
      for (std::uint16_t id = 1; id <= kTracks; ++id) co_await engine().updateTrack(id, settings);
    });
  }

  void setSignals(const platform::SignalSpec& signal) {
    for (std::uint32_t channel = 0; channel < kTracks; ++channel) hardware().setInputSignal(kInterface, channel, signal);
  }

  // Once the input is silent: every gate has released, the heartbeat has
  // taken every release and the stops it queued have run.
  bool everyTakeStopped() {
    return run([&]() -> boost::asio::awaitable<bool> {
      co_await AudioEngineTestPeer(engine()).recordingOperationsSettled();
      for (std::uint16_t id = 1; id <= kTracks; ++id) {
        const auto& slot = engine().renderState().state()->tracks[id - 1];
        if (slot.trackState.load() != TrackRecordingState::armed || slot.recordingJustStopped.load()) co_return false;
      }
      co_return engine().recordingStats()->recordingRecorders == 0;
    });
  }

};

TEST_F(RecordingStressTest, GatesFlappingOnEightTracksLoseNoTakeAndLeakNoWriter) {
  prepare();
  setSignals(platform::SignalSpec::silence());
  start(kInterface, kInterface);
  setStates(TrackRecordingState::armed);

  DebugFileTally tally;
  const auto flappingLimit = Clock::now() + kMostFlapping;
  setSignals(platform::SignalSpec::burst(0.5f, 1000.0, 0.05, 0.05));
  int mostWriters = 0;
  for (int polls = 1;; ++polls) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    mostWriters = std::max(mostWriters, writerThreads());
    if (polls % 100 != 0) continue;
    tally.read();
    if (tally[kOpening] >= kOpenings || Clock::now() >= flappingLimit) break;
  }
  setSignals(platform::SignalSpec::silence());
  EXPECT_TRUE(test::eventually([&] { return everyTakeStopped(); }, std::chrono::seconds(60)));
  const int closed = run([&]() -> boost::asio::awaitable<int> { co_return co_await engine().closeAllRecordings(); });
  tally.read();

  std::printf("most writer threads at once: %d\n", mostWriters);
  EXPECT_LE(mostWriters, kTracks);

  // Every opening the poll saw became a take of its own or fell inside the
  // take in progress: no start was refused or failed, and every take was
  // closed into its file. A take begins where its opening's attack began and
  // ends where its gate closed, so it holds its own burst whenever its start
  // runs while the ring still holds that burst. A machine too loaded for that
  // (a start later than the ring's seconds, as under a sanitizer on two busy
  // cores) loses the burst, and then says so: a take comes out empty only
  // with a loss reported, one whose whole passage the ring no longer held
  // opens no file, and none is lost in silence.
  const int openings = tally[kOpening];
  const int lostWhole = tally["Take of a passage the ring no longer holds opens no file"];
  const int takes = tally["Primary writer started"] + lostWhole;
  const int files = static_cast<int>(test::sortedFiles(home_.path() / "takes").size());
  const int empty = tally["Empty recording file removed"];
  const int lost = tally["Samples lost before the writer caught up"];
  std::printf("openings seen %d, takes %d (%d past the ring), files %d, empty takes %d, losses reported %d\n", openings,
              takes, lostWhole, files, empty, lost);
  EXPECT_GE(openings, kOpenings);
  EXPECT_EQ(tally["TrackRecorder already recording"], 0);
  EXPECT_EQ(tally["Failed to start auto-recording"], 0);
  EXPECT_EQ(tally["Auto-recording started for track"], takes);
  EXPECT_EQ(takes + tally["Gate opening fell inside the take in progress"], openings);
  EXPECT_EQ(tally["Primary writer closed"], takes - lostWhole);
  EXPECT_LE(empty + lostWhole, lost);
  EXPECT_EQ(files + empty + lostWhole, takes);
  EXPECT_EQ(closed, 0);
  EXPECT_TRUE(test::eventually([] { return writerThreads() == 0; }, std::chrono::seconds(60)));
}

// The stop the gate poll and the routes use, with the engine's recording
// control: while the stop's close is held, a task posted to the control
// strand still runs, and the stop ends once the close is let go. A stop that
// closed its files on the strand would hold that task back until the end.
TEST(RecordingStopTest, AStopWhoseCloseIsHeldLeavesTheControlStrandServing) {
  constexpr auto kGenerous = std::chrono::seconds(60);
  Runtime runtime;
  runtime.startControlThread();
  test::TemporaryFolder folder;
  render::RenderStateWrapper renderState;
  const auto closeGate = std::make_shared<test::Gate>(false);
  RecordingControl recording(runtime.control(), runtime.blocking(), renderState, std::make_shared<CorrectedClock>(),
                             [closeGate](AudioFileFormat) -> std::shared_ptr<AudioWriter> {
                               return std::make_shared<test::GatedWriter>(nullptr, nullptr, closeGate);
                             });
  RecordingSettings settings;
  settings.primaryPath = (folder / "takes").string();
  settings.secondaryPath.reset();
  Track track;
  track.id = 1;
  track.location = "HALL";
  track.language = "FR";
  test::awaitOn(runtime, [&]() -> boost::asio::awaitable<void> {
    const auto coordinator = recording.coordinatorFor(48000.0, settings, LocationConvention::defaultConvention(),
                                                      std::make_shared<int>(0));
    co_await coordinator->startRecording(track);
  });

  auto stopped = boost::asio::co_spawn(runtime.control(), recording.stopRecorder(track.id), boost::asio::use_future);
  ASSERT_TRUE(closeGate->waitForWaiter(kGenerous)) << "the stop is closing the file";
  std::promise<void> served;
  boost::asio::post(runtime.control(), [&served] { served.set_value(); });
  EXPECT_EQ(served.get_future().wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the close is still held";

  closeGate->open();
  ASSERT_EQ(stopped.wait_for(kGenerous), std::future_status::ready);
  stopped.get();
  EXPECT_EQ(test::awaitOn(runtime, [&]() -> boost::asio::awaitable<int> {
              co_return recording.stats()->recordingRecorders;
            }),
            0);
}

}  // namespace
}  // namespace zx4
