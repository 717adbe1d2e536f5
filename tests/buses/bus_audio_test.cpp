// What an operator hears: a track carrying the interface's sine, sent to a
// bus at -6 dB, comes out of hardware output 1 at the level the gains add up
// to, a hot update of the send is heard without a full synchronisation, and
// a muted send falls silent within two buffers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "buses/bus_engine_fixture.hpp"

namespace zx4 {
namespace {

using namespace BusTests;

class BusAudioTest : public BusEngineFixture {
 protected:
  BusAudioTest() { hardware_->keepOutputHistory(kInterface, 4096); }

  // The loudest sample of the last `frames` that output `channel` played.
  float outputPeak(std::uint32_t channel, std::uint32_t frames = 4096) {
    const auto samples = hardware_->recentOutput(kInterface, channel, frames);
    float peak = 0.0f;
    for (const float sample : samples) peak = std::max(peak, std::fabs(sample));
    return peak;
  }

  struct Route {
    UUID busId;
    BusSource send;
  };

  // Track 1 hears input 1 and is sent at `sendGain` dB to a mono bus whose
  // one consumer plays on output 1; the engine runs and the sync is settled.
  Route sendTrackOneToOutputOne(float sendGain) {
    addLabel(HWType::input, 0);
    const HWLabel out1 = addLabel(HWType::output, 0);
    run([this]() -> boost::asio::awaitable<void> {
      const std::optional<std::string> none;
      co_await engine_->createTrack(none, none, "FR");
      co_await engine_->assignHwInputsOneToOne();
    });
    start();
    const auto placed = run([this]() -> boost::asio::awaitable<BusService::PlacedBus> {
      co_return co_await service_->createBus("Stage", 1, std::nullopt);
    });
    Route route{placed.bus.id, sendOf(1)};
    route.send.gain = sendGain;
    const Consumer output = hwOutConsumer({out1.id});
    run([&]() -> boost::asio::awaitable<void> {
      co_await service_->addSource(route.send, route.busId);
      co_await service_->addConsumer(output, route.busId);
    });
    settle();
    return route;
  }
};

TEST_F(BusAudioTest, AMutedSendFallsSilentWithinTwoBuffers) {
  const Route route = sendTrackOneToOutputOne(-6.0f);
  hardware_->renderBuffers(16);
  const float sine = platform::amplitudeFromDecibels(-6.0);
  EXPECT_NEAR(render::linearToDB(outputPeak(0) / sine), -6.0f, 0.5f);  // half the track's amplitude

  // Sixteen buffers since the last publication: the muted list is published
  // at once, and the callbacks after it mix nothing.
  const std::vector<BusSourceChange> mute = {BusSourceChanges::Mute{true}};
  run([&]() -> boost::asio::awaitable<void> { co_await service_->updateSource(route.send.id, route.busId, mute); });
  hardware_->renderBuffers(2);
  EXPECT_EQ(outputPeak(0, 512), 0.0f);
}

TEST_F(BusAudioTest, ASineSentAtMinusSixDecibelsReachesOutputOneAtMinusTwelve) {
  const Route route = sendTrackOneToOutputOne(-6.0f);
  hardware_->renderBuffers(16);

  const float sine = platform::amplitudeFromDecibels(-6.0);
  const float expected = sine * std::pow(10.0f, -6.0f / 20.0f);
  EXPECT_NEAR(outputPeak(0), expected, 0.002f);
  EXPECT_NEAR(render::linearToDB(outputPeak(0)), -12.0f, 0.05f);
  EXPECT_EQ(outputPeak(1), 0.0f);

  const std::vector<BusSourceChange> unity = {BusSourceChanges::Gain{0.0f}};
  run([&]() -> boost::asio::awaitable<void> { co_await service_->updateSource(route.send.id, route.busId, unity); });
  settle();
  hardware_->renderBuffers(16);
  EXPECT_NEAR(outputPeak(0), sine, 0.002f);
}

}  // namespace
}  // namespace zx4
