#pragma once
// The engine's value snapshot of its counters and levels, sent about 30 times
// a second to every levels client. Levels are dBFS: 20·log10 of the linear
// value, -inf for silence.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/health/diagnostics_snapshot.hpp"
#include "engine/health/health_verdict.hpp"
#include "engine/status/bus_metering.hpp"

namespace zx4 {

struct ChannelMetering {
  std::int64_t channel = 0;  // 0-based
  float peakDB = 0;
  float rmsDB = 0;

  friend bool operator==(const ChannelMetering&, const ChannelMetering&) = default;
};

struct TrackMetering {
  std::uint16_t trackId = 0;
  float peakDB = 0;
  float rmsDB = 0;
  std::uint32_t trackState = 0;  // 0-3
  bool thresholdExceeded = false;
  std::string_view gateState = "idle";  // "idle", "attack", "recording", "release"
  float recordingDurationSeconds = 0;
  float truePeakDB = 0;
  std::optional<float> ppmDB;       // set per client by the metering processor
  std::optional<float> peakHoldDB;  // likewise
  bool clip = false;

  friend bool operator==(const TrackMetering&, const TrackMetering&) = default;
};

// The gate phase of a track slot as its word: 1 attack, 2 recording,
// 3 release, anything else idle.
std::string_view gateStateText(std::uint32_t gatePhase);

struct MeteringSnapshot {
  std::uint32_t samplesProcessed = 0;
  float cpuUsagePercent = 0;
  std::optional<double> processCpuPercent;
  double lastCallbackDurationMs = 0;
  double maxCallbackDurationMs = 0;
  std::uint32_t budgetOverrunCount = 0;
  std::uint64_t callbackCount = 0;
  double maxCallbackJitterMs = 0;
  std::uint32_t sampleTimeGapCount = 0;
  std::uint32_t xrunCount = 0;
  double budgetMs = 0;
  std::uint32_t actualFramesPerCallback = 0;
  std::uint32_t requestedBufferSize = 0;
  std::vector<ChannelMetering> inputs;
  std::vector<ChannelMetering> outputs;
  std::vector<TrackMetering> tracks;
  std::vector<BusMetering> buses;
  std::optional<DiagnosticsSnapshot> windowed;
  HealthVerdict health;
};

// The buffer's duration in ms: `frames` (or the configured buffer size while
// no callback has delivered any) over the rate; 0 when the rate is not
// positive.
double budgetMilliseconds(double sampleRate, std::uint32_t lastFrames, std::uint32_t bufferSize);

}  // namespace zx4
