/*
 * Pins the exact JSON text that JSONSerializer writes for a metering snapshot, down to key order
 * and number format. The large tests take a snapshot from Fixtures, serialise it and compare the
 * whole string, so a new, moved or reformatted field breaks them. The smaller ones alter one part
 * of a snapshot, or build a TrackMetering by hand, and search the text for the fragment that
 * should change. The rest check the helpers that supply the values: the gate state names, the
 * decibel conversion, the callback budget and the health object.
 */
#include "engine/status/levels_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/status/health_json.hpp"
#include "health/snapshot_fixtures.hpp"

namespace zx4 {
namespace {

// The level of a channel without signal. JSON has no infinity, so the serialiser has to turn this
// into -100.0.
constexpr float kSilence = -std::numeric_limits<float>::infinity();

// The fixture carries a window of zeros, so "windowed" is present here. The CPU share of the
// process was never measured and is written as null, not as 0. The budget is 512 frames / 48
// frames per ms = 10.666..., cut to two decimals as 10.67.
TEST(LevelsJSON, StoppedEngine) {
  EXPECT_EQ(JSONSerializer::serialize(Fixtures::stoppedSnapshot()),
            "{\"type\":\"levels\",\"samplesProcessed\":0,\"cpuUsagePercent\":0.0,"
            "\"processCpuPercent\":null,\"lastCallbackDurationMs\":0.0,"
            "\"maxCallbackDurationMs\":0.0,\"budgetMs\":10.67,\"actualFramesPerCallback\":0,"
            "\"requestedBufferSize\":512,\"budgetOverrunCount\":0,\"callbackCount\":0,"
            "\"maxCallbackJitterMs\":0.00,\"sampleTimeGapCount\":0,\"xrunCount\":0,"
            "\"windowed\":" +
                Fixtures::kZeroWindowed + ",\"health\":" + Fixtures::kStoppedHealth +
                ",\"channels\":{\"inputs\":[],\"outputs\":[]},\"tracks\":[],\"buses\":[]}");
}

// Shows which numbers are rounded and which keep their shortest form: 12.345 becomes 12.3, a
// jitter of 0.4213 becomes 0.42 and 0.999 becomes 1.00, while 0.25 and 1.5 stay as they are. The
// track has no "ppm" or "peakHold" key because the fixture leaves both values unset.
TEST(LevelsJSON, RunningEngine) {
  EXPECT_EQ(JSONSerializer::serialize(Fixtures::runningSnapshot()),
            "{\"type\":\"levels\",\"samplesProcessed\":96000,\"cpuUsagePercent\":3.5,"
            "\"processCpuPercent\":12.3,\"lastCallbackDurationMs\":0.25,"
            "\"maxCallbackDurationMs\":1.5,\"budgetMs\":10.67,\"actualFramesPerCallback\":512,"
            "\"requestedBufferSize\":512,\"budgetOverrunCount\":1,\"callbackCount\":188,"
            "\"maxCallbackJitterMs\":0.42,\"sampleTimeGapCount\":2,\"xrunCount\":3,"
            "\"windowed\":{\"jitter\":{\"s5\":0.42,\"m1\":1.00,\"m5\":1.00,\"all\":2.50},"
            "\"gaps\":{\"s5\":0,\"m1\":1,\"m5\":2,\"all\":2},"
            "\"xruns\":{\"s5\":1,\"m1\":2,\"m5\":3,\"all\":3},"
            "\"renderErrors\":{\"s5\":0,\"m1\":0,\"m5\":0,\"all\":0}},"
            "\"health\":" +
                Fixtures::kGreenHealth +
                ",\"channels\":{\"inputs\":[{\"channel\":0,\"peakDB\":-100.0,\"rmsDB\":-6.0206003},"
                "{\"channel\":1,\"peakDB\":-12.5,\"rmsDB\":-20.0}],"
                "\"outputs\":[{\"channel\":0,\"peakDB\":-100.0,\"rmsDB\":-100.0}]},"
                "\"tracks\":[{\"trackId\":1,\"peak\":-6.0,\"rms\":-9.5,\"truePeak\":-5.75,"
                "\"clip\":false,\"trackState\":2,\"thresholdExceeded\":true,"
                "\"gateState\":\"recording\",\"recordingDurationSeconds\":1.0}],"
                "\"buses\":[{\"slot\":3,\"peakL\":-3.0,\"peakR\":-100.0,\"rmsL\":-9.0,"
                "\"rmsR\":-100.0,\"masterGain\":0.0,\"masterMute\":false,\"clip\":true}]}");
}

// An empty window drops its key altogether, unlike processCpuPercent, which stays as null. The
// second search proves that "health" then follows "xrunCount" directly, with a single comma
// between them.
TEST(LevelsJSON, WindowIsLeftOutWhenTheSnapshotHasNone) {
  MeteringSnapshot snapshot = Fixtures::stoppedSnapshot();
  snapshot.windowed.reset();
  const std::string text = JSONSerializer::serialize(snapshot);
  EXPECT_EQ(text.find("windowed"), std::string::npos);
  EXPECT_NE(text.find("\"xrunCount\":0,\"health\":"), std::string::npos);
}

// The two optional values appear once they are set, and their place in the text is fixed. Minus
// infinity and NaN both end at -100.0, so a client gets a number for a level in either case.
TEST(LevelsJSON, TrackPpmAndPeakHoldStandBetweenTruePeakAndClip) {
  TrackMetering track;
  track.trackId = 7;
  track.peakDB = kSilence;
  track.rmsDB = std::nanf("");
  track.truePeakDB = -1.0f;
  track.ppmDB = -9.35f;
  track.peakHoldDB = kSilence;
  track.gateState = gateStateText(3);
  track.recordingDurationSeconds = 0.5f;
  EXPECT_EQ(JSONSerializer::formatTrackMetering(track),
            "{\"trackId\":7,\"peak\":-100.0,\"rms\":-100.0,\"truePeak\":-1.0,\"ppm\":-9.35,"
            "\"peakHold\":-100.0,\"clip\":false,\"trackState\":0,\"thresholdExceeded\":false,"
            "\"gateState\":\"release\",\"recordingDurationSeconds\":0.5}");
}

// A level has a floor to fall back on, but a load or a duration has none, so infinity and NaN
// become null here instead of -100.0. Writing them as numbers would make the text invalid JSON.
TEST(LevelsJSON, NonFiniteNumbersThatAreNotLevelsAreWrittenNull) {
  MeteringSnapshot snapshot = Fixtures::stoppedSnapshot();
  snapshot.cpuUsagePercent = std::numeric_limits<float>::infinity();
  snapshot.lastCallbackDurationMs = std::nan("");
  snapshot.processCpuPercent = std::nan("");
  const std::string text = JSONSerializer::serialize(snapshot);
  EXPECT_NE(text.find("\"cpuUsagePercent\":null,\"processCpuPercent\":null,"
                      "\"lastCallbackDurationMs\":null,"),
            std::string::npos);

  // The duration is the last field of a track, so the closing brace in the searched text also
  // shows that nothing follows it.
  TrackMetering track;
  track.recordingDurationSeconds = std::numeric_limits<float>::infinity();
  EXPECT_NE(JSONSerializer::formatTrackMetering(track).find("\"recordingDurationSeconds\":null}"),
            std::string::npos);
}

// A phase outside 0 to 3, such as 9, reads as "idle" and does not fail.
TEST(LevelsJSON, GateStatesByPhase) {
  EXPECT_EQ(gateStateText(0), "idle");
  EXPECT_EQ(gateStateText(1), "attack");
  EXPECT_EQ(gateStateText(2), "recording");
  EXPECT_EQ(gateStateText(3), "release");
  EXPECT_EQ(gateStateText(9), "idle");
}

// A logarithm of zero or of a negative number gives no usable level, so both inputs map to minus
// infinity. Full scale is exact: 20 * log10(1) = 0.
TEST(LevelsJSON, DecibelsOfSilenceAreMinusInfinity) {
  EXPECT_EQ(render::linearToDB(0.0f), kSilence);
  EXPECT_EQ(render::linearToDB(-0.5f), kSilence);
  EXPECT_EQ(render::linearToDB(1.0f), 0.0f);
}

// The arguments are the sample rate, the frames of the last callback and the configured buffer
// size. Zero delivered frames selects the configured 256, giving 5.33 ms; 512 delivered frames win
// over it and give 10.67 ms. A rate of zero yields a budget of 0.0 instead of a division by zero.
TEST(LevelsJSON, BudgetUsesTheConfiguredBufferUntilACallbackDeliveredFrames) {
  EXPECT_DOUBLE_EQ(budgetMilliseconds(48000, 0, 256), 256.0 / 48.0);
  EXPECT_DOUBLE_EQ(budgetMilliseconds(48000, 512, 256), 512.0 / 48.0);
  EXPECT_EQ(budgetMilliseconds(0, 512, 256), 0.0);
}

// The detail holds a quote, a line break, a tab and a backslash, each of which would break the
// JSON string if it were copied as it is.
TEST(HealthJSON, DetailsAreEscaped) {
  HealthVerdict verdict = HealthVerdict::stopped();
  verdict.detail = "say \"hi\"\nthen\ttab\\";
  const std::string text = JSONSerializer::formatHealth(verdict);
  EXPECT_NE(text.find("\"detail\":\"say \\\"hi\\\"\\nthen\\ttab\\\\\""), std::string::npos);
  EXPECT_EQ(JSONSerializer::formatHealth(HealthVerdict::stopped()), Fixtures::kStoppedHealth);
}

}  // namespace
}  // namespace zx4
