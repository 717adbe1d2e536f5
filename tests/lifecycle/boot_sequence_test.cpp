// The boot as the process runs it, in the test process: the steps in order,
// the auto-start and re-arm from saved files (re-armed tracks hearing their
// stored inputs), and a broken post-condition ending the boot.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <iterator>
#include <mutex>
#include <sstream>

#include "api/live/state_hub.hpp"
#include "buses/bus_service.hpp"
#include "boot_sequence_support.hpp"
#include "lifecycle/boot_error.hpp"
#include "monitoring/session_registry.hpp"
#include "monitoring/session_sweeper.hpp"
#include "platform/signal_generator.hpp"
#include "recording/recording_coordinator.hpp"
#include "server/support/http_test_client.hpp"
#include "settings/hw_label_store.hpp"
#include "support/test_log_sinks.hpp"

namespace zx4::test {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> messagesSince(std::uint64_t mark) {
  std::vector<std::string> messages;
  for (const auto& entry : test::logRing().getLogsSince(mark, LogBuffer::kCapacity)) {
    messages.push_back(entry.message);
  }
  return messages;
}

// The position of the first message that begins with `prefix`, or -1.
int positionOf(const std::vector<std::string>& messages, const std::string& prefix) {
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  }
  return -1;
}

// Whether the data chunk holds anything but silence.
bool holdsSound(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  file.seekg(44);
  char byte = 0;
  while (file.get(byte)) {
    if (byte != 0) return true;
  }
  return false;
}

asio::awaitable<void> registerSpy(std::shared_ptr<StateHub> hub, std::shared_ptr<StateClient> spy) {
  co_await hub->registerClient(std::move(spy));
}

TEST_F(BootSequenceTest, AFreshBootRunsTheStepsInOrderAndServes) {
  writeGlobalSettings(home(), false);
  const auto mark = test::logRing().lastId();
  ASSERT_TRUE(start());
  EXPECT_EQ(onStrand([this] { return lifecycle_->stage(); }), LifecycleStage::servicesRunning);
  const auto messages = messagesSince(mark);
  const std::vector<std::string> steps{"Shutdown signals left alone",
                                       "Process is not under supervision",
                                       "Address: ",
                                       "Locations loaded",
                                       "Views loaded",
                                       "HW labels loaded",
                                       "Buses loaded",
                                       "Tracks loaded",
                                       "Global settings loaded",
                                       "Every track writes a distinct file name",
                                       "WAV repair pass: every recording was closed cleanly",
                                       "NTP sync configured from settings",
                                       "No audio config for auto-start, waiting for manual start",
                                       "Boot arm state settled",
                                       "Periodic services running",
                                       "Serving plain HTTP"};
  int previous = -1;
  for (const auto& step : steps) {
    const int at = positionOf(messages, step);
    EXPECT_GT(at, previous) << step;
    previous = at;
  }
  EXPECT_EQ(valueOf(*logged("Buses loaded", mark), "count"), "1");
}

TEST_F(BootSequenceTest, ASavedConfigurationStartsTheEngineAndReArmsTheTracks) {
  writeGlobalSettings(home(), /*autoArmOnBoot=*/true);
  writeAudioConfig(home());
  writeEngagedTracks(home());
  ASSERT_TRUE(start());
  EXPECT_TRUE(onStrand([this] { return engine().running(); }));
  const auto stats = onStrand([this] { return engine().trackTable().stateStats(); });
  EXPECT_EQ(stats.armed, 2);  // the recording one comes back armed, not recording
  EXPECT_EQ(stats.recording, 0);
  const auto report = onStrand([this] { return engine().lifecycleReports().bootArm; });
  EXPECT_EQ(report, (BootArmReport{2, 2, BootArmReport::Outcome::rearmed}));
  EXPECT_TRUE(onStrand([this] { return engine().heartbeatIsBeating(); }));
}

// With auto-arm at boot off, the tracks stored engaged while the last
// process stood stopped by a lost device are armed again (the restart that
// recovers from the loss disarms nothing), and the mark is saved away with
// their new state; without the mark they stay idle. Marked tracks saved idle
// by a boot that could not arm them are armed as well.
struct DeviceLossBoot {
  const char* name;
  bool armedWhenDeviceLost;
  std::pair<int, int> storedStates;
  BootArmReport report;
};

class BootAfterDeviceLossTest : public LiveServerFixture, public testing::WithParamInterface<DeviceLossBoot> {};

TEST_P(BootAfterDeviceLossTest, TracksStoredEngagedWhenTheDeviceWasLostAreArmedAgainWhateverTheSetting) {
  writeGlobalSettings(home(), /*autoArmOnBoot=*/false);
  writeAudioConfig(home());
  writeEngagedTracks(home(), GetParam().armedWhenDeviceLost, GetParam().storedStates);
  ASSERT_TRUE(start());
  EXPECT_EQ(onStrand([this] { return engine().lifecycleReports().bootArm; }), GetParam().report);
  EXPECT_EQ(onStrand([this] { return engine().trackTable().stateStats().armed; }), GetParam().report.rearmed);
  // The engine runs again: the file keeps no mark.
  const std::string text = storedTracksFile(home());
  EXPECT_EQ(text.find("armedWhenDeviceLost"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Marks, BootAfterDeviceLossTest,
    testing::Values(
        DeviceLossBoot{"Marked", true, {1, 2}, {2, 2, BootArmReport::Outcome::rearmed}},
        DeviceLossBoot{"MarkedSavedIdle", true, {0, 0}, {2, 2, BootArmReport::Outcome::rearmed}},
        DeviceLossBoot{"NotMarked", false, {1, 2}, {2, 0, BootArmReport::Outcome::leftIdlePreferenceDisabled}}),
    [](const testing::TestParamInfo<DeviceLossBoot>& info) { return std::string(info.param.name); });

// A boot whose engine does not start arms nothing, so the marks outlive the
// saves of its process and the next boot still arms those tracks; but the
// operator's choice of a track's state ends its mark.
TEST_F(BootSequenceTest, ABootThatArmsNothingKeepsTheMarksUntilTheOperatorSetsTheState) {
  writeGlobalSettings(home(), /*autoArmOnBoot=*/false);
  writeEngagedTracks(home(), /*armedWhenDeviceLost=*/true);  // no audio configuration: nothing starts
  ASSERT_TRUE(start());
  ASSERT_FALSE(onStrand([this] { return engine().running(); }));
  EXPECT_EQ(onStrand([this] { return engine().lifecycleReports().bootArm; }),
            (BootArmReport{2, 0, BootArmReport::Outcome::leftIdleEngineStopped}));
  TrackSettings idle;
  idle.trackState = TrackRecordingState::idle;
  ASSERT_TRUE(run([&]() -> asio::awaitable<bool> { co_return co_await engine().updateTrack(2, idle); }));
  const auto stored = nlohmann::json::parse(storedTracksFile(home()))["tracks"];
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].value("armedWhenDeviceLost", false), true) << stored;
  EXPECT_EQ(stored[1].value("armedWhenDeviceLost", false), false) << stored;
}

// With auto-arm at boot on, a boot whose engine does not run hands the
// re-arm on: every save of its process writes the tracks it could not arm
// as armed, for the next process to arm, but a track the operator set is
// written as set.
TEST_F(BootSequenceTest, ABootWhoseEngineDoesNotRunSavesTheTracksItCouldNotArmAsArmed) {
  writeGlobalSettings(home(), /*autoArmOnBoot=*/true);
  writeEngagedTracks(home());  // no audio configuration: nothing starts
  ASSERT_TRUE(start());
  ASSERT_FALSE(onStrand([this] { return engine().running(); }));
  TrackSettings idle;
  idle.trackState = TrackRecordingState::idle;
  ASSERT_TRUE(run([&]() -> asio::awaitable<bool> { co_return co_await engine().updateTrack(2, idle); }));
  const auto stored = nlohmann::json::parse(storedTracksFile(home()))["tracks"];
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["trackState"], TrackRecordingState::armed) << stored;
  EXPECT_EQ(stored[1]["trackState"], TrackRecordingState::idle) << stored;
}

// Four tracks stored armed, each with the label of one of the channels 4 to
// 7 that carry bursts (channel 0 carries the machine's sine, the others
// nothing), and one stored idle whose label is gone. The interface is
// clocked by the test, one buffer at a time.
TEST_F(BootSequenceTest, TracksReArmedAtBootRecordTheInputsOfTheirStoredLabels) {
  hardware_->setClockMode(platform::ClockMode::manual);
  writeGlobalSettings(home(), /*autoArmOnBoot=*/true);
  writeAudioConfig(home());
  HWLabelsFile labels;
  std::string tracks;
  for (std::uint16_t channel = 4; channel < 8; ++channel) {
    HWLabel label;
    label.id = UUID::random();
    label.name = "Mic " + std::to_string(channel);
    label.hwIndex = channel;
    labels.inputs.push_back(label);
    tracks += storedTrack(channel - 3, "0" + std::to_string(channel - 3), TrackRecordingState::armed, label.id) + ",";
    hardware_->setInputSignal(testing_support::kInterface, channel,
                              platform::SignalSpec::burst(0.5f, 1000.0, 0.25, 0.25));
  }
  tracks += storedTrack(5, "05", TrackRecordingState::idle, UUID::random());
  std::ofstream(home() / ".zx4" / "hw-labels.json") << encodeHWLabelsFile(labels).pretty();
  std::ofstream(home() / ".zx4" / "settings.json") << R"({"version":2,"tracks":[)" + tracks + "]}";
  const auto mark = test::logRing().lastId();
  ASSERT_TRUE(start());
  EXPECT_EQ(onStrand([this] { return engine().lifecycleReports().bootArm; }),
            (BootArmReport{4, 4, BootArmReport::Outcome::rearmed}));
  const auto* slots = engine().renderState().state()->tracks;
  for (std::uint16_t id = 1; id <= 4; ++id) {
    EXPECT_EQ(onStrand([this, id] { return engine().trackTable().tracks().at(id).hwInputLabelId; }),
              labels.inputs[id - 1].id);
    EXPECT_EQ(slots[id - 1].hwInputIndex.load(), id + 3) << "track " << id;
  }
  EXPECT_FALSE(onStrand([this] { return engine().trackTable().tracks().at(5).hwInputLabelId; }));
  EXPECT_EQ(slots[4].hwInputIndex.load(), -1);
  EXPECT_TRUE(logged("Stored hardware input label no longer exists; track left without input", mark));

  // Each gate opens on its own input's first burst; the heartbeat then
  // starts the takes.
  const auto allRecording = [&] {
    for (int slot = 0; slot < 4; ++slot) {
      if (slots[slot].trackState.load() != TrackRecordingState::recording) return false;
    }
    return true;
  };
  for (int buffer = 0; buffer < 200 && !allRecording(); ++buffer) hardware_->renderBuffers(1);
  ASSERT_TRUE(allRecording());
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  const auto takes = [this] {
    const auto stats = engine().recordingStats();
    return stats ? stats->recordingRecorders : 0;
  };
  while (onStrand(takes) < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(onStrand(takes), 4);
  hardware_->renderBuffers(20);

  EXPECT_EQ(run([this]() -> asio::awaitable<int> { co_return co_await lifecycle_->shutdown(ShutdownReason::quit); }),
            0);
  const auto files = wavFilesUnder(home() / "Documents");
  ASSERT_EQ(files.size(), 4u);
  for (const auto& file : files) {
    EXPECT_TRUE(headerMatchesFile(file)) << file;
    EXPECT_TRUE(holdsSound(file)) << file;
  }
}

// Arms a track behind the boot's back the first time the activity is
// broadcast (during the engine's settle step).
class SilentArming final : public StateClient {
 public:
  explicit SilentArming(AudioEngine& engine) : engine_(engine) {}
  bool sendText(std::shared_ptr<const std::string> message) override {
    if (!armed_ && message->rfind(R"({"type":"state","activity":)", 0) == 0) {
      armed_ = true;
      engine_.renderState().setTrackSettings(1, std::nullopt, std::nullopt, TrackRecordingState::armed, std::nullopt,
                                             std::nullopt);
    }
    return true;
  }

 private:
  AudioEngine& engine_;
  bool armed_ = false;
};

TEST_F(BootSequenceTest, ABrokenPostConditionEndsTheBootAndStopsTheEngine) {
  writeGlobalSettings(home(), /*autoArmOnBoot=*/false);
  writeAudioConfig(home());
  writeEngagedTracks(home());
  ServerRunOptions options;
  options.hardware = hardware_;
  options.logRing = &test::logRing();
  options.http.hostname = "127.0.0.1";
  options.http.port = 0;
  options.terminate = [](int) {};
  options.ownsProcessSignals = false;
  options.onLifecycleReady = [this](std::shared_ptr<EngineLifecycle> lifecycle) {
    lifecycle_ = lifecycle;
    auto hub = lifecycle->services().stateHub;
    auto spy = std::make_shared<SilentArming>(*lifecycle->services().audioEngine);
    spawnDetached(runtime_.control(), registerSpy(hub, spy), "spy");
  };
  const auto sentence = run([this, options]() mutable -> asio::awaitable<std::string> {
    try {
      co_await runServer(runtime_, std::move(options));
    } catch (const BootError& error) {
      co_return error.what();
    }
    co_return "";
  });
  EXPECT_EQ(sentence, "bootstrap invariant broken: 1 tracks are armed but boot announced 0 — tracks were armed silently");
  EXPECT_FALSE(onStrand([this] { return engine().running(); }));
  EXPECT_TRUE(logged("Bootstrap invariant broken"));
}

}  // namespace
}  // namespace zx4::test
