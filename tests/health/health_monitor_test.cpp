/*
 * Feeds EngineHealthMonitor with hand-made readings and times in seconds, without an engine, and
 * checks the verdict it builds. An update judges the signals one by one; the worst gives the
 * level, the reason and the detail, while the indicators are shown without a say in the level. The
 * monitor keeps state between updates: the start of the warm-up, the anchor of the callback count,
 * the smoothed DSP load and the previous level, from which it decides whether to return a
 * transition. The times given to one monitor therefore rise from call to call, until a reset
 * starts the warm-up anew.
 */
#include "engine/health/engine_health_monitor.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zx4 {
namespace {

using Transition = EngineHealthMonitor::Transition;

// A reading of a healthy engine at 48 kHz with 512-frame buffers.
HealthReading nominalReading() {
  HealthReading reading;
  reading.dspLoadPercent = 10;
  // 48000 Hz / 512 frames = 93.75 callbacks per second, in step with the rate and buffer size set
  // below.
  reading.expectedCallbackHz = 93.75;
  reading.requestedBufferFrames = 512;
  reading.deliveredBufferFrames = 512;
  reading.engineSampleRate = 48000;
  return reading;
}

TEST(EngineHealthMonitor, StartsStoppedWithEverySignalUnknown) {
  EngineHealthMonitor monitor;
  const HealthVerdict& verdict = monitor.verdict();
  EXPECT_EQ(verdict, HealthVerdict::stopped());
  EXPECT_EQ(verdict.level, HealthLevel::stopped);
  EXPECT_EQ(verdict.reason, "engine stopped");
  EXPECT_EQ(verdict.detail, "--");
  EXPECT_EQ(verdict.signals.dspLoad, (HealthSignal{HealthLevel::stopped, "--"}));
  EXPECT_EQ(verdict.indicators.buffer, (HealthSignal{HealthLevel::stopped, "--"}));
}

TEST(EngineHealthMonitor, WarmUpIsGreenThenRedWithoutCallbacks) {
  EngineHealthMonitor monitor;
  // The first update starts the warm-up at 100.0, so 0.0 of 2.0 s have passed. Missing callbacks
  // do not count against the engine yet, and going from stopped to green returns no transition.
  EXPECT_EQ(monitor.update(nominalReading(), 100.0), std::nullopt);
  EXPECT_EQ(monitor.verdict().level, HealthLevel::green);
  EXPECT_EQ(monitor.verdict().reason, "nominal");
  EXPECT_EQ(monitor.verdict().signals.callbackRate.detail, "starting (0.0/2.0 s)");

  // At 102.5 the 2.0 s are over and the callback count has not moved, so the rate turns red with
  // 102.5 - 100.0 = 2.5 s in the detail.
  EXPECT_EQ(monitor.update(nominalReading(), 102.5), Transition::toRed);
  EXPECT_EQ(monitor.verdict().reason, "callback rate");
  EXPECT_EQ(monitor.verdict().detail, "no callback in 2.5 s");
  EXPECT_EQ(monitor.verdict().signals.callbackRate.level, HealthLevel::red);
  EXPECT_EQ(monitor.update(nominalReading(), 102.6), std::nullopt);  // already red
}

struct RateCase {
  std::uint64_t callbacksInOneSecond;
  std::string detail;
  HealthLevel level;
};

class CallbackRate : public testing::TestWithParam<RateCase> {};

TEST_P(CallbackRate, IsMeasuredOverOneSecondAgainstTheExpectedRate) {
  EngineHealthMonitor monitor;
  HealthReading reading = nominalReading();
  reading.callbackCount = 10;
  monitor.update(reading, 50.0);
  EXPECT_EQ(monitor.verdict().signals.callbackRate.detail, "measuring");

  // The count starts at 10, so the monitor has to work with the difference and not with the total.
  reading.callbackCount = 10 + GetParam().callbacksInOneSecond;
  monitor.update(reading, 51.0);
  EXPECT_EQ(monitor.verdict().signals.callbackRate.detail, GetParam().detail);
  EXPECT_EQ(monitor.verdict().signals.callbackRate.level, GetParam().level);
}

// With 93.75 expected, 88 is 6.1% off and red, 90 is 4.0% off and green, and 94 is 0.3% off, shown
// as 0%. The limit lies between the first two.
INSTANTIATE_TEST_SUITE_P(WorkedCases, CallbackRate,
                         testing::Values(RateCase{88, "88.0 Hz (6% off)", HealthLevel::red},
                                         RateCase{90, "90.0 Hz (4% off)", HealthLevel::green},
                                         RateCase{94, "94.0 Hz (0% off)", HealthLevel::green}));

TEST(EngineHealthMonitor, ACounterThatWentBackwardsMeasuresZeroAndReanchors) {
  EngineHealthMonitor monitor;
  HealthReading reading = nominalReading();
  reading.callbackCount = 500;
  monitor.update(reading, 10.0);
  // From 500 down to 20 the difference is negative and must not become a rate. The monitor reports
  // 0 and takes 20 as the new anchor, so the next second gives 114 - 20 = 94.
  reading.callbackCount = 20;
  monitor.update(reading, 11.0);
  EXPECT_EQ(monitor.verdict().signals.callbackRate.detail, "0.0 Hz (100% off)");
  reading.callbackCount = 20 + 94;
  monitor.update(reading, 12.0);
  EXPECT_EQ(monitor.verdict().signals.callbackRate.detail, "94.0 Hz (0% off)");
}

// One row of the table: prepare changes a nominal reading, and the member pointer picks the signal
// to compare. The lambdas are stored as plain function pointers, so they cannot capture anything.
struct SignalCase {
  const char* name;
  void (*prepare)(HealthReading&);
  HealthSignal HealthSignals::*signal;
  HealthSignal expected;
};

class Signals : public testing::TestWithParam<SignalCase> {};

TEST_P(Signals, FollowTheirRules) {
  HealthReading reading = nominalReading();
  GetParam().prepare(reading);
  EngineHealthMonitor monitor;
  // One update is enough, because the first DSP load is taken as it is and not smoothed up from
  // zero: 75 shows as 75% at once.
  monitor.update(reading, 1.0);
  EXPECT_EQ(monitor.verdict().signals.*(GetParam().signal), GetParam().expected);
}

// A DSP load of 50 is green and 50.1 yellow although both print as 50%, so the level follows the
// unrounded value. A device rate 0.4 Hz away still counts as equal. Where there is nothing to
// compare, as without sub-devices, a device rate or an expected callback rate, the signal is green
// with "--".
INSTANTIATE_TEST_SUITE_P(
    Table, Signals,
    testing::Values(
        SignalCase{"noAggregate", [](HealthReading&) {}, &HealthSignals::subDevices,
                   {HealthLevel::green, "--"}},
        SignalCase{"subDeviceLost",
                   [](HealthReading& r) { r.expectedSubDevices = 2, r.activeSubDevices = 1; },
                   &HealthSignals::subDevices, {HealthLevel::red, "1/2 active"}},
        SignalCase{"subDevicesAlive",
                   [](HealthReading& r) { r.expectedSubDevices = 2, r.activeSubDevices = 2; },
                   &HealthSignals::subDevices, {HealthLevel::green, "2/2 active"}},
        SignalCase{"rateMismatch", [](HealthReading& r) { r.deviceSampleRate = 44100; },
                   &HealthSignals::sampleRate, {HealthLevel::red, "48000 \u2192 44100"}},
        SignalCase{"rateWithinHalfHertz", [](HealthReading& r) { r.deviceSampleRate = 48000.4; },
                   &HealthSignals::sampleRate, {HealthLevel::green, "48000"}},
        SignalCase{"rateUnknown", [](HealthReading&) {}, &HealthSignals::sampleRate,
                   {HealthLevel::green, "--"}},
        SignalCase{"renderErrors", [](HealthReading& r) { r.renderErrors5s = 3; },
                   &HealthSignals::renderErrors, {HealthLevel::red, "3 err/5s"}},
        SignalCase{"noRenderErrors", [](HealthReading&) {}, &HealthSignals::renderErrors,
                   {HealthLevel::green, "0"}},
        SignalCase{"dropouts", [](HealthReading& r) { r.xruns5s = 3; },
                   &HealthSignals::dropouts, {HealthLevel::red, "3 xruns, 0 gaps /5s"}},
        SignalCase{"dspFifty", [](HealthReading& r) { r.dspLoadPercent = 50; },
                   &HealthSignals::dspLoad, {HealthLevel::green, "50%"}},
        SignalCase{"dspJustAboveFifty", [](HealthReading& r) { r.dspLoadPercent = 50.1; },
                   &HealthSignals::dspLoad, {HealthLevel::yellow, "50%"}},
        SignalCase{"dspOrange", [](HealthReading& r) { r.dspLoadPercent = 75; },
                   &HealthSignals::dspLoad, {HealthLevel::orange, "75%"}},
        SignalCase{"dspRed", [](HealthReading& r) { r.dspLoadPercent = 85; },
                   &HealthSignals::dspLoad, {HealthLevel::red, "85%"}},
        SignalCase{"rateNotExpected", [](HealthReading& r) { r.expectedCallbackHz = 0; },
                   &HealthSignals::callbackRate, {HealthLevel::green, "--"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct IndicatorCase {
  const char* name;
  void (*prepare)(HealthReading&);
  HealthSignal HealthIndicators::*indicator;
  HealthSignal expected;
};

class Indicators : public testing::TestWithParam<IndicatorCase> {};

TEST_P(Indicators, AreShownButNeverChangeTheLevel) {
  HealthReading reading = nominalReading();
  GetParam().prepare(reading);
  EngineHealthMonitor monitor;
  monitor.update(reading, 1.0);
  EXPECT_EQ(monitor.verdict().indicators.*(GetParam().indicator), GetParam().expected);
  // Holds for the red CPU figure of 200% too: a busy process or a smaller buffer must not turn the
  // verdict.
  EXPECT_EQ(monitor.verdict().level, HealthLevel::green);
}

// An unknown CPU figure is stopped, while an unknown buffer is green. The CPU limits belong to the
// higher level: 100.0 is already yellow and 200.0 already red, unlike the DSP load, where 50 is
// still green.
INSTANTIATE_TEST_SUITE_P(
    Table, Indicators,
    testing::Values(
        IndicatorCase{"cpuUnknown", [](HealthReading&) {}, &HealthIndicators::processCpu,
                      {HealthLevel::stopped, "--"}},
        IndicatorCase{"cpuOneCore", [](HealthReading& r) { r.processCpuPercent = 100.0; },
                      &HealthIndicators::processCpu, {HealthLevel::yellow, "100.0%"}},
        IndicatorCase{"cpuTwoCores", [](HealthReading& r) { r.processCpuPercent = 200.0; },
                      &HealthIndicators::processCpu, {HealthLevel::red, "200.0%"}},
        IndicatorCase{"cpuLight", [](HealthReading& r) { r.processCpuPercent = 12.34; },
                      &HealthIndicators::processCpu, {HealthLevel::green, "12.3%"}},
        IndicatorCase{"bufferAsRequested", [](HealthReading&) {}, &HealthIndicators::buffer,
                      {HealthLevel::green, "512"}},
        IndicatorCase{"bufferSmaller", [](HealthReading& r) { r.deliveredBufferFrames = 256; },
                      &HealthIndicators::buffer, {HealthLevel::yellow, "512 \u2192 256"}},
        IndicatorCase{"bufferUnknown", [](HealthReading& r) { r.deliveredBufferFrames = 0; },
                      &HealthIndicators::buffer, {HealthLevel::green, "--"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EngineHealthMonitor, TheEarlierSignalWinsATie) {
  HealthReading reading = nominalReading();
  reading.expectedSubDevices = 2;
  reading.activeSubDevices = 1;
  // Both signals are now red, so their order decides: sub-devices come before render errors and
  // supply reason and detail.
  reading.renderErrors5s = 4;
  EngineHealthMonitor monitor;
  EXPECT_EQ(monitor.update(reading, 1.0), Transition::toRed);
  EXPECT_EQ(monitor.verdict().reason, "sub-device lost");
  EXPECT_EQ(monitor.verdict().detail, "1/2 active");
}

TEST(EngineHealthMonitor, DspLoadIsSmoothedWithAOneSecondTimeConstant) {
  HealthReading reading = nominalReading();
  EngineHealthMonitor monitor;
  reading.dspLoadPercent = 0;
  monitor.update(reading, 1.0);
  reading.dspLoadPercent = 100;
  monitor.update(reading, 2.0);  // 100 × (1 - e^-1) = 63.2
  EXPECT_EQ(monitor.verdict().signals.dspLoad, (HealthSignal{HealthLevel::yellow, "63%"}));
  reading.dspLoadPercent = 0;
  // The decay goes on from the unrounded average: 63.2 × e^-0.1 = 57.2, shown as 57%.
  monitor.update(reading, 2.1);  // a tenth of a second moves it a tenth of the way
  EXPECT_EQ(monitor.verdict().signals.dspLoad.detail, "57%");
}

TEST(EngineHealthMonitor, OnlyEnteringRedAndReturningToGreenAreAnnounced) {
  const auto sequence = [](std::initializer_list<double> loads) {
    EngineHealthMonitor monitor;
    std::vector<std::optional<Transition>> transitions;
    double now = 0;
    for (const double load : loads) {
      HealthReading reading = nominalReading();
      reading.dspLoadPercent = load;
      // These readings count no callbacks, so with a rate expected that signal would turn red
      // after the warm-up and hide the effect of the load.
      reading.expectedCallbackHz = 0;
      // Far apart, so the average follows each load.
      transitions.push_back(monitor.update(reading, now += 100));
    }
    return transitions;
  };
  using T = std::vector<std::optional<Transition>>;
  // 60 is yellow and passes in silence; the way back from it to green is still announced.
  EXPECT_EQ(sequence({10, 60, 10}), (T{std::nullopt, std::nullopt, Transition::toGreen}));
  // 75 is orange and silent, 90 enters red once, and the second 90 stays there without a new
  // transition.
  EXPECT_EQ(sequence({10, 75, 90, 90}),
            (T{std::nullopt, std::nullopt, Transition::toRed, std::nullopt}));
}

TEST(EngineHealthMonitor, ARequestedStopIsSilentAndForgetsEverything) {
  EngineHealthMonitor monitor;
  HealthReading reading = nominalReading();
  reading.renderErrors5s = 1;
  monitor.update(reading, 1.0);
  // The verdict is red at this point, yet a requested stop returns no transition.
  EXPECT_EQ(monitor.stop(EngineStopReason::requested), std::nullopt);
  EXPECT_EQ(monitor.verdict(), HealthVerdict::stopped());
  // No history: the first red after the stop is announced again.
  EXPECT_EQ(monitor.update(reading, 2.0), Transition::toRed);
}

TEST(EngineHealthMonitor, DeviceLossIsRedAndAnnouncedOnlyWhenNotRedAlready) {
  EngineHealthMonitor monitor;
  monitor.update(nominalReading(), 1.0);
  EXPECT_EQ(monitor.stop(EngineStopReason::deviceLost), Transition::toRed);
  const HealthVerdict& verdict = monitor.verdict();
  EXPECT_EQ(verdict.level, HealthLevel::red);
  EXPECT_EQ(verdict.reason, "device lost");
  EXPECT_EQ(verdict.detail, "stopped on device loss");
  EXPECT_EQ(verdict.signals.device, (HealthSignal{HealthLevel::red, "stopped on device loss"}));
  EXPECT_EQ(verdict.signals.dspLoad, (HealthSignal{HealthLevel::stopped, "--"}));
  EXPECT_EQ(verdict.indicators.processCpu, (HealthSignal{HealthLevel::stopped, "--"}));

  // Render errors have already made this verdict red, so the loss returns no transition, but it
  // still replaces the reason.
  HealthReading failing = nominalReading();
  failing.renderErrors5s = 2;
  EngineHealthMonitor alreadyRed;
  alreadyRed.update(failing, 1.0);
  EXPECT_EQ(alreadyRed.stop(EngineStopReason::deviceLost), std::nullopt);
  EXPECT_EQ(alreadyRed.verdict().reason, "device lost");
}

TEST(EngineHealthMonitor, ResetClearsTheWarmUp) {
  EngineHealthMonitor monitor;
  monitor.update(nominalReading(), 0.0);
  monitor.update(nominalReading(), 3.0);
  EXPECT_EQ(monitor.verdict().level, HealthLevel::red);
  monitor.reset();
  EXPECT_EQ(monitor.verdict(), HealthVerdict::stopped());
  // Had the old start at 0.0 survived, this update would be 10 s in without a callback and red;
  // instead a new warm-up begins at 10.0.
  monitor.update(nominalReading(), 10.0);
  EXPECT_EQ(monitor.verdict().signals.callbackRate.detail, "starting (0.0/2.0 s)");
}

}  // namespace
}  // namespace zx4
