// What an operator hears and sees after a settings change: a send panned
// towards the left of a stereo bus comes out of output 1 at the figure of
// the pan law in force, and the meter ballistics in force shape a track's
// PPM from its first buffer on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "buses/bus_engine_fixture.hpp"
#include "engine/global_setting_updates.hpp"
#include "settings/settings_store_error.hpp"
#include "support/audio_engine_test_peer.hpp"

namespace zx4 {
namespace {

using namespace BusTests;

constexpr float kPan = -0.5f;

class SettingsAudioTest : public BusEngineFixture {
 protected:
  SettingsAudioTest() { hardware_->keepOutputHistory(kInterface, 4096); }

  float outputPeak(std::uint32_t channel) {
    const auto samples = hardware_->recentOutput(kInterface, channel, 4096);
    float peak = 0.0f;
    for (const float sample : samples) peak = std::max(peak, std::fabs(sample));
    return peak;
  }

  void createTrackOnInputOne() {
    addLabel(HWType::input, 0);
    run([this]() -> boost::asio::awaitable<void> {
      const std::optional<std::string> none;
      co_await engine_->createTrack(none, none, "FR");
      co_await engine_->assignHwInputsOneToOne();
    });
  }

  // Track 1 hears input 1 and is sent at unity, panned by kPan, to a stereo
  // bus played on outputs 1 and 2; the engine runs and the sync is settled.
  void sendTrackOnePanned() {
    const HWLabel out1 = addLabel(HWType::output, 0);
    const HWLabel out2 = addLabel(HWType::output, 1);
    createTrackOnInputOne();
    start();
    const auto placed = run([this]() -> boost::asio::awaitable<BusService::PlacedBus> {
      co_return co_await service_->createBus("Stage", 2, std::nullopt);
    });
    BusSource send = sendOf(1);
    send.gain = 0.0f;
    send.pan = kPan;
    const Consumer output = hwOutConsumer({out1.id, out2.id});
    run([&]() -> boost::asio::awaitable<void> {
      co_await service_->addSource(send, placed.bus.id);
      co_await service_->addConsumer(output, placed.bus.id);
    });
    settle();
  }

  void setPanLaw(PanLaw law) {
    run([this, law]() -> boost::asio::awaitable<void> { co_await updatePanLaw(*engine_, law); });
  }

  void setMetering(MeteringSettings settings) {
    run([this, settings]() -> boost::asio::awaitable<void> { co_await updateMeteringSettings(*engine_, settings); });
  }

  float trackPpm() { return engine_->renderState().state()->tracks[0].ppm.load(); }
};

TEST_F(SettingsAudioTest, APannedSendComesOutAtTheFigureOfThePanLawInForce) {
  sendTrackOnePanned();
  const float sine = platform::amplitudeFromDecibels(-6.0);
  // The left factor of each law at pan -0.5.
  const float theta = (kPan + 1.0f) * std::numbers::pi_v<float> / 4.0f;
  const struct {
    PanLaw law;
    float left;
  } cases[] = {
      {PanLaw::linear, (1.0f - kPan) / 2.0f},
      {PanLaw::constantPower45, std::pow((1.0f - kPan) / 2.0f, 0.75f)},
      {PanLaw::equalPower, std::cos(theta)},
  };
  for (const auto& c : cases) {
    setPanLaw(c.law);
    hardware_->renderBuffers(16);
    EXPECT_NEAR(outputPeak(0), sine * c.left, 0.002f) << panLawText(c.law);
    EXPECT_EQ(engine_->renderState().state()->panLawMode.load(), static_cast<std::uint32_t>(c.law));
  }
}

TEST_F(SettingsAudioTest, TheIntegrationTimeInForceShapesTheFirstBufferOfAMeter) {
  MeteringSettings slow;
  slow.ppmIntegrationTimeMs = 100.0f;
  setMetering(slow);
  createTrackOnInputOne();
  start();
  hardware_->renderBuffers(1);

  // One buffer of 512 frames at 48 kHz rises by 1 - e^(-dt/τ) of the peak.
  const float sine = platform::amplitudeFromDecibels(-6.0);
  const float dt = 512.0f / 48000.0f;
  EXPECT_NEAR(trackPpm(), sine * (1.0f - std::exp(-dt / 0.1f)), 0.005f);
}

TEST_F(SettingsAudioTest, AnIntegrationOrReleaseTimeOfZeroOrLessNeverReachesTheAudioThread) {
  createTrackOnInputOne();
  start();
  for (const float bad : {0.0f, -5.0f}) {
    MeteringSettings settings;
    settings.ppmIntegrationTimeMs = bad;
    settings.ppmReleaseTimeMs = bad;
    setMetering(settings);
    EXPECT_EQ(engine_->renderState().state()->ppmIntegrationTimeSec.load(), 0.005f) << bad;
    EXPECT_EQ(engine_->renderState().state()->ppmReleaseTimeSec.load(), 1.7f) << bad;
    hardware_->renderBuffers(4);
    EXPECT_TRUE(std::isfinite(trackPpm())) << bad;
    EXPECT_GT(trackPpm(), 0.0f) << bad;
  }
}

TEST_F(SettingsAudioTest, AStoredIntegrationTimeOfZeroIsKeptButTheMetersRunOnTheDefault) {
  run([this]() -> boost::asio::awaitable<void> {
    engine_->mutableGlobalSettings().metering.ppmIntegrationTimeMs = 0.0f;
    co_await AudioEngineTestPeer(*engine_).storeGlobalSettings();
    engine_->mutableGlobalSettings().metering = MeteringSettings{};
    co_await engine_->loadGlobalSettings();
  });
  EXPECT_EQ(onStrand([this] { return engine_->cachedGlobalSettings().metering.ppmIntegrationTimeMs; }), 0.0f);
  EXPECT_EQ(engine_->renderState().state()->ppmIntegrationTimeSec.load(), 0.005f);
}

TEST_F(SettingsAudioTest, AFailedSaveKeepsThePreviousLawAndMeteringInForce) {
  createTrackOnInputOne();
  start();
  // A file where the settings folder was: no writer, root included, gets past it.
  std::filesystem::rename(home_.stateDirectory(), home_.path() / "away");
  test::writeText(home_.stateDirectory(), "not a folder");
  MeteringSettings slow;
  slow.ppmIntegrationTimeMs = 100.0f;
  const auto failures = run([&]() -> boost::asio::awaitable<int> {
    int failed = 0;
    try {
      co_await updatePanLaw(*engine_, PanLaw::linear);
    } catch (const SettingsStoreError&) {
      ++failed;
    }
    try {
      co_await updateMeteringSettings(*engine_, slow);
    } catch (const SettingsStoreError&) {
      ++failed;
    }
    co_return failed;
  });
  EXPECT_EQ(failures, 2);
  const GlobalSettings kept = onStrand([this] { return engine_->cachedGlobalSettings(); });
  EXPECT_EQ(kept.panLaw, PanLaw::equalPower);
  EXPECT_EQ(kept.metering, MeteringSettings{});
  EXPECT_EQ(engine_->renderState().state()->panLawMode.load(), 0u);
  EXPECT_EQ(engine_->renderState().state()->ppmIntegrationTimeSec.load(), 0.005f);
}

}  // namespace
}  // namespace zx4
