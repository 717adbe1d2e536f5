/*
 * Pins the text of the engine status, which wraps a metering snapshot together with the running
 * state and the device configuration. Unlike the levels message it is indented by four spaces, but
 * the channel, track, bus and health entries inside it stay compact on one line. The tests fill an
 * EngineStatus around a snapshot from Fixtures and compare the whole text, or search it for one
 * field.
 */
#include "engine/status/status_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "health/snapshot_fixtures.hpp"

namespace zx4 {
namespace {

// The budget appears with its full digits, 10.666666666666666, where the levels message rounds it
// to 10.67.
TEST(StatusJSON, StoppedEngine) {
  EngineStatus status;
  status.snapshot = Fixtures::stoppedSnapshot();
  status.running = false;
  status.monitoringEnabled = true;
  status.sampleRate = 48000;
  status.bufferSize = 512;
  EXPECT_EQ(JSONSerializer::serialize(status), Fixtures::kStoppedStatus);
}

TEST(StatusJSON, RunningEngine) {
  EngineStatus status;
  status.snapshot = Fixtures::runningSnapshot();
  status.running = true;
  status.monitoringEnabled = false;
  // The fraction is cut off and not rounded, so the text shows 44100 and not 44101. The budget
  // stays at 10.67 ms because it is taken from the snapshot; worked out again from this rate it
  // would be about 11.6.
  status.sampleRate = 44100.9;
  status.bufferSize = 512;
  status.inputDeviceId = 73;
  status.outputDeviceId = 81;
  // These two counts go into the "config" object from the status itself and are set apart from the
  // lists in the snapshot.
  status.inputChannelCount = 2;
  status.outputChannelCount = 1;
  EXPECT_EQ(JSONSerializer::serialize(status),
            "{\n"
            "    \"running\": true,\n"
            "    \"monitoringEnabled\": false,\n"
            "    \"samplesProcessed\": 96000,\n"
            "    \"cpuUsagePercent\": 3.5,\n"
            "    \"processCpuPercent\": 12.3,\n"
            "    \"lastCallbackDurationMs\": 0.25,\n"
            "    \"maxCallbackDurationMs\": 1.5,\n"
            "    \"budgetOverrunCount\": 1,\n"
            "    \"actualFramesPerCallback\": 512,\n"
            "    \"requestedBufferSize\": 512,\n"
            "    \"budgetMs\": 10.666666666666666,\n"
            "    \"channels\": {\n"
            "        \"inputs\": [{\"channel\":0,\"peakDB\":-100.0,\"rmsDB\":-6.0206003},"
            "{\"channel\":1,\"peakDB\":-12.5,\"rmsDB\":-20.0}],\n"
            "        \"outputs\": [{\"channel\":0,\"peakDB\":-100.0,\"rmsDB\":-100.0}]\n"
            "    },\n"
            "    \"tracks\": [{\"trackId\":1,\"peak\":-6.0,\"rms\":-9.5,\"truePeak\":-5.75,"
            "\"clip\":false,\"trackState\":2,\"thresholdExceeded\":true,"
            "\"gateState\":\"recording\",\"recordingDurationSeconds\":1.0}],\n"
            "    \"buses\": [{\"slot\":3,\"peakL\":-3.0,\"peakR\":-100.0,\"rmsL\":-9.0,"
            "\"rmsR\":-100.0,\"masterGain\":0.0,\"masterMute\":false,\"clip\":true}],\n"
            "    \"health\": " + Fixtures::kGreenHealth + ",\n"
            "    \"config\": {\n"
            "        \"sampleRate\": 44100,\n"
            "        \"bufferSize\": 512,\n"
            "        \"inputDeviceId\": 73,\n"
            "        \"outputDeviceId\": 81,\n"
            "        \"inputChannelCount\": 2,\n"
            "        \"outputChannelCount\": 1\n"
            "    }\n"
            "}");
}

// This form has no EngineStatus to read from, so its counts come from the lists themselves: two
// inputs and one output, or 0 and 0 when the lists are empty.
TEST(StatusJSON, ChannelsObjectCountsItsEntries) {
  EXPECT_EQ(JSONSerializer::serializeChannels(Fixtures::runningSnapshot()),
            "{\n"
            "    \"inputs\": [{\"channel\":0,\"peakDB\":-100.0,\"rmsDB\":-6.0206003},"
            "{\"channel\":1,\"peakDB\":-12.5,\"rmsDB\":-20.0}],\n"
            "    \"outputs\": [{\"channel\":0,\"peakDB\":-100.0,\"rmsDB\":-100.0}],\n"
            "    \"inputChannelCount\": 2,\n"
            "    \"outputChannelCount\": 1\n"
            "}");
  EXPECT_EQ(JSONSerializer::serializeChannels(Fixtures::stoppedSnapshot()),
            "{\n"
            "    \"inputs\": [],\n"
            "    \"outputs\": [],\n"
            "    \"inputChannelCount\": 0,\n"
            "    \"outputChannelCount\": 0\n"
            "}");
}

// The rate is written as a whole number. In C++ the conversion of a double that does not fit a
// 64-bit integer is undefined, so 1e300 has to be limited to the largest value,
// 9223372036854775807, beforehand.
TEST(StatusJSON, AnOutOfRangeRateSaturatesInsteadOfOverflowing) {
  EngineStatus status;
  status.sampleRate = 1e300;
  // The comma after the number makes the search match the complete value and not just its first
  // digits.
  EXPECT_NE(JSONSerializer::serialize(status).find("\"sampleRate\": 9223372036854775807,"),
            std::string::npos);
  // NaN lies neither above nor below a limit, so it needs a result of its own, which is 0.
  status.sampleRate = std::nan("");
  EXPECT_NE(JSONSerializer::serialize(status).find("\"sampleRate\": 0,"), std::string::npos);
}

}  // namespace
}  // namespace zx4
