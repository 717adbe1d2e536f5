/*
 * Drives writeDesiredAudioConfig on a simulated engine and checks where its outcome shows: the
 * JSON in audio-config.json, the values the engine itself holds, and the true/false notices of the
 * save-state callback. An accepted write merges its arguments into the stored configuration and
 * sends one true and one false notice around the save. A refused write throws, leaves the file as
 * it was and sends no notice, while a save that fails still sends both. The tests register the
 * callback before the writes whose notices they count.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "devices/audio_device_error.hpp"
#include "devices/audio_engine_error.hpp"
#include "devices/wanted_configuration_admission.hpp"
#include "engine/engine_configuration_contract.hpp"
#include "settings/settings_store_error.hpp"
#include "simulated_engine_fixture.hpp"
#include "support/audio_engine_test_peer.hpp"

namespace zx4 {
namespace {

using namespace testing_support;

class WantedConfigurationTest : public SimulatedEngineFixture {
 protected:
  using Id = std::optional<std::uint32_t>;

  // Awaits one write to its end and returns the merged configuration. An absent argument reaches
  // the engine as nullopt, which keeps the stored value, whereas 0 for a device clears it.
  AudioConfig write(Id input, Id output, std::optional<double> rate = std::nullopt,
                    std::optional<std::uint32_t> buffer = std::nullopt) {
    return run([&]() -> boost::asio::awaitable<AudioConfig> {
      co_return co_await engine().writeDesiredAudioConfig(input, output, rate, buffer);
    });
  }

  // Returns the write as a coroutine function that has not run yet, so errorOf can start it and
  // catch what it throws. The arguments are captured by value because they are used after this
  // method has returned; the closure must outlive the coroutine, which reads them through it.
  auto writing(Id input, Id output, std::optional<double> rate = std::nullopt) {
    return [this, input, output, rate]() -> boost::asio::awaitable<void> {
      co_await engine().writeDesiredAudioConfig(input, output, rate, std::nullopt);
    };
  }

  // Reads the file afresh on each call, so a comparison sees what reached the disk and not what
  // the engine holds in memory.
  nlohmann::json stored() {
    std::ifstream file(stateFile("audio-config.json"));
    return nlohmann::json::parse(file)["config"];
  }

  void collectSaveStates() {
    engine().setSaveStateCallback([this](bool saving) -> boost::asio::awaitable<void> {
      saveStates_.push_back(saving);
      co_return;
    });
  }

  std::vector<bool> saveStates() {
    // The closing notice runs in a task of its own; let it land.
    return onStrand([this] { return saveStates_; });
  }

  std::vector<bool> saveStates_;
};

TEST_F(WantedConfigurationTest, MergesTheGivenValuesIntoTheStoredConfiguration) {
  collectSaveStates();
  write(kInterface, kMonitorOut, 96000.0, 256);
  EXPECT_EQ(stored()["inputDeviceUID"], "Interface");
  EXPECT_EQ(stored()["outputDeviceUID"], "MonitorOut");
  EXPECT_EQ(stored()["sampleRate"], 96000.0);
  EXPECT_EQ(stored()["bufferSize"], 256);

  // 0 clears a device; a rate not above 0 and a buffer of 0 keep the stored ones.
  const auto cleared = write(0u, std::nullopt, -1.0, 0u);
  EXPECT_EQ(cleared.inputDeviceUID, std::nullopt);
  EXPECT_EQ(cleared.outputDeviceUID, "MonitorOut");
  EXPECT_FALSE(stored().contains("inputDeviceUID"));
  EXPECT_EQ(stored()["sampleRate"], 96000.0);
  EXPECT_EQ(stored()["bufferSize"], 256);

  // Every argument absent re-saves what is stored, and still notifies.
  const auto mark = logMark();
  EXPECT_EQ(write(std::nullopt, std::nullopt), cleared);
  EXPECT_EQ(countSince(mark, "Wanted audio configuration written"), 1);
  // Three accepted writes give three true/false pairs, the re-save without arguments included.
  EXPECT_EQ(saveStates(), (std::vector<bool>{true, false, true, false, true, false}));
}

TEST_F(WantedConfigurationTest, AStoppedEngineTakesTheNewRateAtOnceARunningOneKeepsItsOwn) {
  write(std::nullopt, std::nullopt, 96000.0, 1024);
  EXPECT_EQ(onStrand([&] { return AudioEngineTestPeer(engine()).currentSampleRate(); }), 96000.0);
  EXPECT_EQ(onStrand([&] { return AudioEngineTestPeer(engine()).currentBufferSize(); }), 1024u);
  EXPECT_EQ(onStrand([&] { return AudioEngineTestPeer(engine()).wantedInputDeviceUID(); }), std::nullopt);

  start(kInterface, kInterface, 48000, 512);
  const auto mark = logMark();
  write(kMonitorOut, std::nullopt, 44100.0);
  EXPECT_EQ(stored()["sampleRate"], 44100.0);
  EXPECT_EQ(onStrand([&] { return AudioEngineTestPeer(engine()).currentSampleRate(); }), 48000.0);
  // Unlike the rate, the wanted input device changes at once even while the engine runs.
  EXPECT_EQ(onStrand([&] { return AudioEngineTestPeer(engine()).wantedInputDeviceUID(); }), "MonitorOut");
  const auto entries = entriesSince(mark);
  const auto line = std::find_if(entries.begin(), entries.end(), [](const LogEntry& entry) {
    return entry.message == "Wanted audio configuration written";
  });
  ASSERT_NE(line, entries.end());
  // The flag is expected as the last metadata pair, so a pair appended after it would fail this
  // check.
  EXPECT_EQ(line->metadata.back(), (std::pair<std::string, std::string>{"engineRunning", "true"}));
}

TEST_F(WantedConfigurationTest, RefusedWhileATrackIsArmedOnARunningEngine) {
  run([&]() -> boost::asio::awaitable<void> {
    const std::optional<std::string> none;
    co_await engine().createTrack(none, none, "FR");
  });
  engine().renderState().setTrackSettings(1, std::nullopt, std::nullopt, TrackRecordingState::armed,
                                          std::nullopt, std::nullopt);
  // Stopped: admitted whatever the tracks do.
  write(std::nullopt, std::nullopt, 44100.0);
  start(kInterface, kInterface);
  const auto before = stored();
  // Registered only now, so the admitted write above leaves no entries and the list has to stay
  // empty.
  collectSaveStates();
  // Refused before the device is looked up.
  EXPECT_EQ(errorOf<EngineConfigurationError>(writing(999u, std::nullopt, 96000.0)),
            EngineConfigurationError::tracksEngagedWhileRunning(1, 0).what());
  EXPECT_EQ(stored(), before);
  EXPECT_TRUE(saveStates().empty());
}

TEST_F(WantedConfigurationTest, ADeviceWithoutUIDChangesNothing) {
  collectSaveStates();
  write(kInterface, kInterface);
  EXPECT_EQ(errorOf<AudioDeviceError>(writing(kMonitorOut, 999u)), "Invalid audio device ID: 999");
  EXPECT_EQ(stored()["inputDeviceUID"], "Interface");
  EXPECT_EQ(saveStates(), (std::vector<bool>{true, false}));
}

// The next start must be able to run what is saved: a rate that is not a
// finite number or that the devices do not offer, and a buffer size outside
// a device's range, are refused before anything is saved.
TEST_F(WantedConfigurationTest, ARateOrBufferSizeTheDevicesCannotRunChangesNothing) {
  write(kInterface, kInterface, 48000.0, 512);
  const auto before = stored();
  collectSaveStates();
  const std::string notFinite = "The sample rate is not a finite number. Choose one of the rates the device offers.";
  const std::string outside = " frames is outside what \"Interface\" offers (32-4096 frames). Choose a buffer "
                              "size within that range.";
  struct Case {
    std::optional<double> rate;
    std::optional<std::uint32_t> buffer;
    std::string sentence;
  };
  // Negative infinity is refused although a finite rate below zero merely keeps the stored one, so
  // finiteness has to be checked before the sign. The last case pairs a valid rate with a bad
  // buffer: 44100 must not be saved on its own.
  const std::vector<Case> cases = {
      {std::numeric_limits<double>::infinity(), std::nullopt, notFinite},
      {-std::numeric_limits<double>::infinity(), std::nullopt, notFinite},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt, notFinite},
      {22050.0, std::nullopt, "Sample rate 22050 Hz not supported by device. Supported: 44100, 48000, 96000"},
      {std::nullopt, 8192u, "Buffer size 8192" + outside},
      {44100.0, 16u, "Buffer size 16" + outside},
  };
  for (const auto& c : cases) {
    const auto attempt = [this, c]() -> boost::asio::awaitable<void> {
      co_await engine().writeDesiredAudioConfig(std::nullopt, std::nullopt, c.rate, c.buffer);
    };
    // An unsupported rate raises AudioEngineError and the other refusals WantedConfigurationError,
    // so the expected sentence selects the type to catch.
    const auto refused = c.sentence.starts_with("Sample rate") ? errorOf<AudioEngineError>(attempt)
                                                                : errorOf<WantedConfigurationError>(attempt);
    EXPECT_EQ(refused, c.sentence);
  }
  EXPECT_EQ(stored(), before);
  EXPECT_TRUE(saveStates().empty());
  EXPECT_EQ(onStrand([&] { return AudioEngineTestPeer(engine()).currentSampleRate(); }), 48000.0);
}

TEST_F(WantedConfigurationTest, AFailedSaveIsRaisedAndStillClosesTheSaveState) {
  collectSaveStates();
  // A plain file takes the name .zx4 in the home folder, which makes the save fail with
  // SettingsStoreError.
  std::ofstream(home_.path() / ".zx4").put('x');
  EXPECT_TRUE(errorOf<SettingsStoreError>(writing(kInterface, std::nullopt, 96000.0)));
  // The stopped engine stays at 48000 Hz: the requested 96000 is not taken over when the save
  // fails.
  EXPECT_EQ(onStrand([&] { return AudioEngineTestPeer(engine()).currentSampleRate(); }), 48000.0);
  ASSERT_TRUE(eventually([this](AudioEngine&) { return saveStates_.size() == 2; }));
  EXPECT_EQ(saveStates(), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace zx4
