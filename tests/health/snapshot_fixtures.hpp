/*
 * Supplies the JSON and status tests with ready snapshots and the text expected for parts of them.
 * The strings are written out by hand and not produced by the serialiser, so a change in its
 * output shows up as a difference. The functions return a fresh snapshot on each call, which lets
 * a test alter its copy freely. Values and texts belong in pairs: a change in greenVerdict() needs
 * the same change in kGreenHealth.
 */
#pragma once
// Snapshots of a stopped and of a running engine, with the JSON texts of
// their health and window objects.

#include <string>

#include "engine/status/metering_snapshot.hpp"

namespace zx4::Fixtures {

// The strings below are joined from this one when the program starts, so it has to be defined
// ahead of them.
inline const std::string kStoppedSignal = "{\"level\":\"stopped\",\"detail\":\"--\"}";

// The seven signals and two indicators stand in the fixed order in which the serialiser writes
// them.
inline const std::string kStoppedHealth =
    "{\"level\":\"stopped\",\"reason\":\"engine stopped\",\"detail\":\"--\",\"signals\":{"
    "\"device\":" + kStoppedSignal + ",\"subDevices\":" + kStoppedSignal +
    ",\"sampleRate\":" + kStoppedSignal + ",\"renderErrors\":" + kStoppedSignal +
    ",\"callbackRate\":" + kStoppedSignal + ",\"dropouts\":" + kStoppedSignal +
    ",\"dspLoad\":" + kStoppedSignal + "},\"indicators\":{\"processCpu\":" + kStoppedSignal +
    ",\"buffer\":" + kStoppedSignal + "}}";

// The whole status of an engine never started, on 512 frames at 48 kHz.
inline const std::string kStoppedStatus =
    "{\n"
    "    \"running\": false,\n"
    "    \"monitoringEnabled\": true,\n"
    "    \"samplesProcessed\": 0,\n"
    "    \"cpuUsagePercent\": 0.0,\n"
    "    \"processCpuPercent\": null,\n"
    "    \"lastCallbackDurationMs\": 0.0,\n"
    "    \"maxCallbackDurationMs\": 0.0,\n"
    "    \"budgetOverrunCount\": 0,\n"
    "    \"actualFramesPerCallback\": 0,\n"
    "    \"requestedBufferSize\": 512,\n"
    "    \"budgetMs\": 10.666666666666666,\n"
    "    \"channels\": {\n"
    "        \"inputs\": [],\n"
    "        \"outputs\": []\n"
    "    },\n"
    "    \"tracks\": [],\n"
    "    \"buses\": [],\n"
    "    \"health\": " + kStoppedHealth + ",\n"
    "    \"config\": {\n"
    "        \"sampleRate\": 48000,\n"
    "        \"bufferSize\": 512,\n"
    "        \"inputDeviceId\": 0,\n"
    "        \"outputDeviceId\": 0,\n"
    "        \"inputChannelCount\": 0,\n"
    "        \"outputChannelCount\": 0\n"
    "    }\n"
    "}";

// Must match greenVerdict() entry by entry. The details are finished texts and nothing here
// computes them from the snapshot; 93.8 Hz is what 48000 / 512 = 93.75 callbacks a second rounds
// to.
inline const std::string kGreenHealth =
    "{\"level\":\"green\",\"reason\":\"nominal\",\"detail\":\"--\",\"signals\":{"
    "\"device\":{\"level\":\"green\",\"detail\":\"--\"},"
    "\"subDevices\":{\"level\":\"green\",\"detail\":\"--\"},"
    "\"sampleRate\":{\"level\":\"green\",\"detail\":\"48000\"},"
    "\"renderErrors\":{\"level\":\"green\",\"detail\":\"0\"},"
    "\"callbackRate\":{\"level\":\"green\",\"detail\":\"93.8 Hz (0% off)\"},"
    "\"dropouts\":{\"level\":\"green\",\"detail\":\"0\"},"
    "\"dspLoad\":{\"level\":\"green\",\"detail\":\"4%\"}},"
    "\"indicators\":{\"processCpu\":{\"level\":\"green\",\"detail\":\"12.3%\"},"
    "\"buffer\":{\"level\":\"green\",\"detail\":\"512\"}}}";

// Jitter is a time and has two decimals, while the other three groups are whole counts.
inline const std::string kZeroWindowed =
    "{\"jitter\":{\"s5\":0.00,\"m1\":0.00,\"m5\":0.00,\"all\":0.00},"
    "\"gaps\":{\"s5\":0,\"m1\":0,\"m5\":0,\"all\":0},"
    "\"xruns\":{\"s5\":0,\"m1\":0,\"m5\":0,\"all\":0},"
    "\"renderErrors\":{\"s5\":0,\"m1\":0,\"m5\":0,\"all\":0}}";

// 512 frames at 48 kHz configured, no callback yet.
inline MeteringSnapshot stoppedSnapshot() {
  // Fields not set here keep their defaults, and the tests rely on the default health being the
  // stopped verdict and on the lists being empty.
  MeteringSnapshot snapshot;
  snapshot.requestedBufferSize = 512;
  // Zero delivered frames makes the configured 512 count: 512 / 48 = 10.666... ms.
  snapshot.budgetMs = budgetMilliseconds(48000, 0, 512);
  // A window of zeros is not the same as no window: without this line the "windowed" key would
  // vanish from the levels text.
  snapshot.windowed = DiagnosticsSnapshot{};
  return snapshot;
}

// The detail of the verdict is not set, so its default has to be the "--" found in kGreenHealth.
inline HealthVerdict greenVerdict() {
  HealthVerdict verdict;
  verdict.level = HealthLevel::green;
  verdict.reason = "nominal";
  // The position decides the meaning: device, subDevices, sampleRate, renderErrors, callbackRate,
  // dropouts, dspLoad.
  verdict.signals = {{HealthLevel::green, "--"},  {HealthLevel::green, "--"},
                     {HealthLevel::green, "48000"}, {HealthLevel::green, "0"},
                     {HealthLevel::green, "93.8 Hz (0% off)"}, {HealthLevel::green, "0"},
                     {HealthLevel::green, "4%"}};
  // By position again: processCpu, then buffer.
  verdict.indicators = {{HealthLevel::green, "12.3%"}, {HealthLevel::green, "512"}};
  return verdict;
}

// Several values carry more digits than the JSON shows, so that the tests catch a change in
// rounding.
inline MeteringSnapshot runningSnapshot() {
  MeteringSnapshot s;
  s.samplesProcessed = 96000;
  s.cpuUsagePercent = 3.5f;
  s.processCpuPercent = 12.345;
  s.lastCallbackDurationMs = 0.25;
  s.maxCallbackDurationMs = 1.5;
  s.budgetOverrunCount = 1;
  s.callbackCount = 188;
  s.maxCallbackJitterMs = 0.4213;
  s.sampleTimeGapCount = 2;
  s.xrunCount = 3;
  // The configured size of 256 differs from the delivered 512 on purpose. The result is 10.67 ms;
  // using the wrong argument would give 5.33.
  s.budgetMs = budgetMilliseconds(48000, 512, 256);
  s.actualFramesPerCallback = 512;
  s.requestedBufferSize = 512;
  // Each entry is channel, peak and RMS. A linear 0.0 becomes minus infinity and is printed as
  // -100.0, and 0.5 becomes -6.0206003.
  s.inputs = {{0, render::linearToDB(0.0f), render::linearToDB(0.5f)}, {1, -12.5f, -20.0f}};
  s.outputs = {{0, render::linearToDB(0.0f), render::linearToDB(0.0f)}};
  // ppmDB and peakHoldDB stay empty, so their keys are missing from the expected track text.
  TrackMetering track;
  track.trackId = 1;
  track.peakDB = -6.0f;
  track.rmsDB = -9.5f;
  track.truePeakDB = -5.75f;
  track.trackState = 2;
  track.thresholdExceeded = true;
  track.gateState = gateStateText(2);
  track.recordingDurationSeconds = static_cast<float>(48000) / 48000.0f;
  s.tracks = {track};
  // In order: slot, peak left and right, RMS left and right, master gain, mute, clip. A linear
  // gain of 1.0 is 0 dB.
  s.buses = {{3, -3.0f, render::linearToDB(0.0f), -9.0f, render::linearToDB(0.0f), render::linearToDB(1.0f), false, true}};
  // Each group runs over 5 s, 1 min, 5 min and the whole run. The jitter of 0.999 is there to be
  // rounded up to 1.00.
  s.windowed = DiagnosticsSnapshot{{0.4213, 0.999, 1.0, 2.5}, {0, 1, 2, 2}, {1, 2, 3, 3}, {}};
  s.health = greenVerdict();
  return s;
}

}  // namespace zx4::Fixtures
