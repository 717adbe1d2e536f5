/*
 * Runs the heartbeat of a simulated engine, which feeds the diagnostics window and the health
 * monitor, and checks its pace, the verdicts it leads to and what a stop does to them. One fixture
 * uses the real-time clock because the callback rate is judged against passing time; the other
 * keeps the default clock and writes the render counters itself. The first fixture reads engine
 * internals through AudioEngineTestPeer on the engine's strand, since beats change them while the
 * test thread waits.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/simulated_engine_fixture.hpp"
#include "engine/status/status_json.hpp"
#include "health/snapshot_fixtures.hpp"
#include "support/audio_engine_test_peer.hpp"

namespace zx4 {
namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

// The simulated interface renders at its real cadence here, so the engine
// sees callbacks as it would on a machine.
class RunningEngineTest : public SimulatedEngineFixture {
 protected:
  RunningEngineTest() : SimulatedEngineFixture(platform::ClockMode::realTime) {}

  // Counts beats by the samples in the diagnostics window, one per beat. This holds only while no
  // sample has aged out or been dropped, so it suits short runs.
  std::size_t beats() {
    return onStrand([&] { return AudioEngineTestPeer(engine()).diagnosticsWindow().sampleCount(); });
  }
  HealthVerdict verdict() {
    return onStrand([&] { return AudioEngineTestPeer(engine()).healthMonitor().verdict(); });
  }
  // A loaded machine may deliver late callbacks for a while, which the
  // verdict rightly shows; it settles once they are out of its windows.
  bool becomesGreen() {
    // The deadline bounds the wait; a false return lets the caller print the verdict that stood in
    // the way.
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
      // Green alone is not enough: the monitor is also green while it warms up, and only a
      // measured rate has "Hz" in its detail.
      if (verdict().level == HealthLevel::green &&
          verdict().signals.callbackRate.detail.find("Hz") != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

TEST_F(RunningEngineTest, BeatsThirtyTimesASecondAndTurnsFromStoppedToGreen) {
  EXPECT_EQ(verdict(), HealthVerdict::stopped());
  start(kInterface, kInterface);
  EXPECT_TRUE(onStrand([&] { return AudioEngineTestPeer(engine()).hasHeartbeat(); }));

  const std::size_t before = beats();
  const auto began = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // Divides by the time that really passed, as the sleep may overrun. Over 3 s the limit of 30.5
  // allows 91 beats (30.3 per second) but not 92 (30.7).
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  const double rate = static_cast<double>(beats() - before) / seconds;
  // Never faster than one beat per 1/30 s; a loaded machine may be slower.
  EXPECT_LE(rate, 30.5);
  EXPECT_GE(rate, 15.0);

  ASSERT_TRUE(becomesGreen()) << verdict().reason << ": " << verdict().detail;
  const HealthVerdict running = verdict();
  EXPECT_EQ(running.reason, "nominal");
  EXPECT_EQ(running.indicators.buffer, (HealthSignal{HealthLevel::green, "512"}));
  EXPECT_EQ(running.signals.sampleRate, (HealthSignal{HealthLevel::green, "48000"}));

  const MeteringSnapshot snapshot = onStrand([&] { return engine().getMeteringSnapshot(); });
  EXPECT_EQ(snapshot.inputs.size(), 8u);
  EXPECT_NEAR(snapshot.inputs[0].peakDB, -6.0f, 0.2f);
  EXPECT_NE(snapshot.health.level, HealthLevel::stopped);
}

TEST_F(RunningEngineTest, ARequestedStopIsQuietAndForgetsTheCpuFigure) {
  start(kInterface, kInterface);
  // 200 ms is about six beats at 30 per second, so the engine has state to forget when it stops.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto mark = logMark();
  stop(EngineStopReason::requested);
  EXPECT_EQ(verdict(), HealthVerdict::stopped());
  EXPECT_FALSE(onStrand([&] { return AudioEngineTestPeer(engine()).hasHeartbeat(); }));
  EXPECT_EQ(onStrand([&] { return engine().processCPUSampler().currentPercent(); }), std::nullopt);
  EXPECT_EQ(countSince(mark, "Engine health \u2192 RED"), 0);
}

TEST_F(RunningEngineTest, ADeviceLossAfterGreenIsLoggedRedOnceWithEverySignal) {
  start(kInterface, kInterface);
  ASSERT_TRUE(becomesGreen()) << verdict().reason << ": " << verdict().detail;
  const auto mark = logMark();
  stop(EngineStopReason::deviceLost);
  EXPECT_EQ(verdict().reason, "device lost");
  std::vector<LogEntry> red;
  for (const LogEntry& entry : entriesSince(mark)) {
    if (entry.message == "Engine health \u2192 RED") red.push_back(entry);
  }
  ASSERT_EQ(red.size(), 1u);
  // Cause and detail come first, then seven signals from device to dspLoad. The checks go by
  // index, so a reordered or added signal shows up here.
  ASSERT_EQ(red[0].metadata.size(), 9u);
  EXPECT_EQ(red[0].metadata[0], (std::pair<std::string, std::string>{"cause", "device lost"}));
  EXPECT_EQ(red[0].metadata[1],
            (std::pair<std::string, std::string>{"detail", "stopped on device loss"}));
  EXPECT_EQ(red[0].metadata[2],
            (std::pair<std::string, std::string>{"device", "stopped on device loss"}));
  EXPECT_EQ(red[0].metadata[8], (std::pair<std::string, std::string>{"dspLoad", "--"}));
}

class ManualEngineTest : public SimulatedEngineFixture {};

TEST_F(ManualEngineTest, EachBeatTakesTheJitterMaximumAndClearsIt) {
  start(kInterface, kInterface);
  render::RenderState& state = *engine().renderState().state();
  // 2,500,000 ns is the 2.5 ms that the window reports. The beat has to clear the maximum when it
  // takes it, or one late callback would count again in later beats.
  state.maxCallbackJitterNs.store(2'500'000, std::memory_order_relaxed);
  ASSERT_TRUE(eventually([](AudioEngine& e) {
    return AudioEngineTestPeer(e).diagnosticsWindow().snapshot().jitter.all == 2.5;
  }));
  EXPECT_EQ(state.maxCallbackJitterNs.load(std::memory_order_relaxed), 0u);
  state.xrunCount.fetch_add(2, std::memory_order_relaxed);
  ASSERT_TRUE(eventually([](AudioEngine& e) {
    return AudioEngineTestPeer(e).diagnosticsWindow().snapshot().xruns.s5 == 2 &&
           e.getDiagnostics().windowed->xruns.all == 2;
  }));
}

TEST_F(ManualEngineTest, StoppedEngineStatus) {
  const EngineStatus status = onStrand([&] { return engine().getEngineStatus(); });
  EXPECT_FALSE(status.running);
  EXPECT_EQ(status.clockAdvisory, ClockAdvisory::singleClock());
  EXPECT_EQ(status.activity.device.standing, ActivityReport::Device::Standing::unset);
  EXPECT_EQ(JSONSerializer::serialize(status), Fixtures::kStoppedStatus);
}

}  // namespace
}  // namespace zx4
