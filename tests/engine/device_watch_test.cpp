/*
 * Runs the engine on simulated devices and checks how it reacts when one dies, overloads, changes
 * its rate or drops out of an aggregate. A test has the hardware raise the event, then waits for
 * the effect, because the notice doesn't reach the engine within the call. A death notice stops
 * the engine if it names both the running device and the current run; overloads and rate changes
 * leave it running. The last test drives the property monitor without an engine.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "engine/device_property_monitor.hpp"
#include "render/render_state_wrapper.hpp"
#include "simulated_engine_fixture.hpp"
#include "support/audio_engine_test_peer.hpp"

namespace zx4 {
namespace {

using namespace testing_support;

// The render thread runs at the device's real cadence here, as in service.
class DeviceWatchTest : public SimulatedEngineFixture {
 protected:
  DeviceWatchTest() : SimulatedEngineFixture(platform::ClockMode::realTime) {}

  // Install this before the start, so that a stop the engine makes by itself is counted from the
  // first moment of the run.
  void installSelfStopCounter() {
    engine().setSelfStopCallback([this](EngineStopReason reason) -> boost::asio::awaitable<void> {
      selfStops_.fetch_add(1);
      lastSelfStop_.store(reason);
      co_return;
    });
  }

  // Atomic because the engine's callback writes them while the test's thread polls. The reason
  // begins as requested, so a callback that never ran can't pass for deviceLost.
  std::atomic<int> selfStops_{0};
  std::atomic<EngineStopReason> lastSelfStop_{EngineStopReason::requested};
};

TEST_F(DeviceWatchTest, StartAndStopWithTheRenderThreadRunning) {
  start(kInterface, kMonitorOut);
  // Waits for more than 4096 samples, so that the stop meets a render thread that is truly at
  // work.
  EXPECT_TRUE(eventually([](AudioEngine& engine) { return AudioEngineTestPeer(engine).samplesProcessed() > 4096; }));
  const auto mark = logMark();
  stop();
  EXPECT_EQ(countSince(mark, "Audio engine stopped"), 1);
  EXPECT_EQ(onStrand([&] { return AudioEngineTestPeer(engine()).outputUnit(); }), nullptr);
  // Different input and output devices make the engine build a private aggregate, and the stop has
  // to take it away again.
  EXPECT_EQ(privateAggregates(), 0u);
  EXPECT_EQ(onStrand([&] { return AudioEngineTestPeer(engine()).deviceWatch(); }), DeviceWatchState{});
  start(kInterface, kInterface);
  EXPECT_TRUE(onStrand([&] { return engine().running(); }));
}

TEST_F(DeviceWatchTest, DeviceDeathStopsTheEngineOnceAndTellsTheLifecycleOnce) {
  installSelfStopCounter();
  start(kInterface, kInterface);
  const auto mark = logMark();
  hardware().killDevice(kInterface);
  ASSERT_TRUE(eventually([this](AudioEngine&) { return selfStops_.load() == 1; }));
  EXPECT_FALSE(onStrand([&] { return engine().running(); }));
  EXPECT_EQ(onStrand([&] { return AudioEngineTestPeer(engine()).lastStopReason(); }), EngineStopReason::deviceLost);
  EXPECT_EQ(lastSelfStop_.load(), EngineStopReason::deviceLost);
  EXPECT_EQ(countSince(mark, "Device died, stopping engine"), 1);
  const auto stopped = entriesSince(mark);
  const auto line = std::find_if(stopped.begin(), stopped.end(),
                                 [](const LogEntry& entry) { return entry.message == "Audio engine stopped"; });
  // Has to be an ASSERT: the next check dereferences the iterator, which must not be the end.
  ASSERT_NE(line, stopped.end());
  EXPECT_EQ(line->metadata, (LogEntryMetadata{{"reason", "deviceLost"}}));
  EXPECT_EQ(onStrand([&] { return AudioEngineTestPeer(engine()).outputUnit(); }), nullptr);
}

TEST_F(DeviceWatchTest, NoticesFromAnEarlierRunOrAnotherDeviceAreIgnored) {
  installSelfStopCounter();
  start(kInterface, kInterface);
  // Kept from the first run, so that a notice can be replayed after a restart on the same device.
  const auto firstRun = onStrand([&] { return AudioEngineTestPeer(engine()).currentRun(); });
  stop();
  start(kInterface, kInterface);
  const auto mark = logMark();
  // The first notice names the right device but the old run, the second the current run but
  // another device. Either mismatch is enough to be ignored, hence two log lines.
  run([&]() -> boost::asio::awaitable<void> {
    co_await AudioEngineTestPeer(engine()).handleDeviceLoss(kInterface, firstRun);
    co_await AudioEngineTestPeer(engine()).handleDeviceLoss(kMonitorOut, AudioEngineTestPeer(engine()).currentRun());
  });
  EXPECT_TRUE(onStrand([&] { return engine().running(); }));
  EXPECT_EQ(countSince(mark, "Device death notice ignored: not the running device"), 2);
  EXPECT_EQ(selfStops_.load(), 0);
  // A device that dies after the engine stopped changes nothing either.
  stop();
  hardware().killDevice(kInterface);
  // Nothing is expected to happen, so there is no event to wait for; the fixed pause gives a stray
  // notice time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(selfStops_.load(), 0);
}

TEST_F(DeviceWatchTest, OverloadNoticesCountXruns) {
  start(kInterface, kInterface);
  const auto mark = logMark();
  // Three signals have to give three log lines and a count of 3: none may be merged or lost, and
  // none stops the engine.
  for (int i = 0; i < 3; ++i) hardware().signalProcessorOverload(kInterface);
  ASSERT_TRUE(eventuallyLogged(mark, "Xrun detected (processor overload)", 3));
  EXPECT_EQ(engine().renderState().state()->xrunCount.load(), 3u);
  EXPECT_TRUE(onStrand([&] { return engine().running(); }));
}

TEST_F(DeviceWatchTest, AnExternalRateChangeOnlyUpdatesTheWatch) {
  start(kInterface, kInterface);
  hardware().changeNominalRate(kInterface, 96000.0);
  // The new rate shows up in the watch alone: it reads 96000 while the engine and the render state
  // both stay at 48000.
  ASSERT_TRUE(eventually([](AudioEngine& engine) { return AudioEngineTestPeer(engine).deviceWatch().deviceSampleRate == 96000.0; }));
  EXPECT_TRUE(onStrand([&] { return engine().running(); }));
  EXPECT_EQ(onStrand([&] { return AudioEngineTestPeer(engine()).currentSampleRate(); }), 48000.0);
  EXPECT_EQ(engine().renderState().state()->sampleRate.load(), 48000.0f);
}

TEST_F(DeviceWatchTest, ALostSubDeviceOfThePrivateAggregateIsCounted) {
  start(kInterface, kMonitorOut);
  // With two different devices the watched one is the aggregate, so the loss is signalled on it
  // and not on the output device.
  const auto aggregate = onStrand([&] { return AudioEngineTestPeer(engine()).watchedDeviceID(); });
  hardware().loseSubDevice(aggregate, "MonitorOut");
  ASSERT_TRUE(eventually([](AudioEngine& engine) { return AudioEngineTestPeer(engine).deviceWatch().activeSubDevices == 1; }));
  // The expected number stays at 2 while the active one falls to 1; the gap between them is what
  // tells of the loss.
  EXPECT_EQ(onStrand([&] { return AudioEngineTestPeer(engine()).deviceWatch().expectedSubDevices; }), 2);
}

TEST(DevicePropertyMonitorTest, ListensOnlyWhileMonitoringAndOnlyToAWatchedDevice) {
  const auto machine = std::make_shared<platform::AudioHardware>(simulatedMachine());
  // Declared before the monitor, which is given a pointer into it, so that it is destroyed after
  // the monitor's handle.
  render::RenderStateWrapper renderState;
  auto monitor = std::make_shared<DevicePropertyMonitor>(machine, renderState.state());
  // Device 0 is refused whatever the flag says, so nothing is registered.
  monitor->startMonitoring(0, true);
  EXPECT_FALSE(monitor->isMonitoring());
  monitor->startMonitoring(kInterface, false);
  EXPECT_EQ(monitor->registeredCount(), 3u);
  EXPECT_EQ(machine->listenerCount(kInterface), 3u);
  monitor->stopMonitoring();
  // A second stop in a row has to be harmless, and the device must be left with no listener.
  monitor->stopMonitoring();
  EXPECT_EQ(machine->listenerCount(kInterface), 0u);
}

}  // namespace
}  // namespace zx4
