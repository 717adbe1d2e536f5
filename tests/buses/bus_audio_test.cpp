// What an operator hears: a track carrying the interface's sine, sent to a
// bus at -6 dB, comes out of hardware output 1 at the level the gains add up
// to, and a hot update of the send is heard without a full synchronisation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "buses/bus_engine_fixture.hpp"

namespace zx4 {
namespace {

using namespace BusTests;

class BusAudioTest : public BusEngineFixture {
 protected:
  // The loudest sample of the last `frames` that output `channel` played.
  float outputPeak(std::uint32_t channel, std::uint32_t frames = 4096) {
    const auto samples = hardware_->recentOutput(kInterface, channel, frames);
    float peak = 0.0f;
    for (const float sample : samples) peak = std::max(peak, std::fabs(sample));
    return peak;
  }
};

TEST_F(BusAudioTest, ASineSentAtMinusSixDecibelsReachesOutputOneAtMinusTwelve) {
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
  BusSource send = sendOf(1);
  send.gain = -6.0f;
  const Consumer output = hwOutConsumer({out1.id});
  run([&]() -> boost::asio::awaitable<void> {
    co_await service_->addSource(send, placed.bus.id);
    co_await service_->addConsumer(output, placed.bus.id);
  });
  settle();
  hardware_->renderBuffers(16);

  const float sine = platform::amplitudeFromDecibels(-6.0);
  const float expected = sine * std::pow(10.0f, -6.0f / 20.0f);
  EXPECT_NEAR(outputPeak(0), expected, 0.002f);
  EXPECT_NEAR(render::linearToDB(outputPeak(0)), -12.0f, 0.05f);
  EXPECT_EQ(outputPeak(1), 0.0f);

  const std::vector<BusSourceChange> unity = {BusSourceChanges::Gain{0.0f}};
  run([&]() -> boost::asio::awaitable<void> { co_await service_->updateSource(send.id, placed.bus.id, unity); });
  settle();
  hardware_->renderBuffers(16);
  EXPECT_NEAR(outputPeak(0), sine, 0.002f);
}

}  // namespace
}  // namespace zx4
