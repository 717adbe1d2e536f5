#pragma once
// One reading of the running engine, gathered by the heartbeat and judged by
// the health monitor.

#include <cstdint>
#include <optional>

namespace zx4 {

struct HealthReading {
  double dspLoadPercent = 0;           // the render callback's DSP load
  std::uint32_t renderErrors5s = 0;    // render errors in the last 5 s
  std::uint32_t xruns5s = 0;           // xruns in the last 5 s
  std::uint32_t gaps5s = 0;            // sample-time gaps in the last 5 s
  std::uint32_t budgetOverruns5s = 0;  // callbacks longer than their period, last 5 s
  // The device is a JACK server: its xruns are the server's (any client's,
  // or its driver's late timer), so the engine's own gaps and overruns tell
  // of audio it lost instead.
  bool serverDevice = false;
  std::uint64_t callbackCount = 0;     // render callbacks so far
  double expectedCallbackHz = 0;       // 0 when the render rate is unknown
  std::optional<double> processCpuPercent;  // absent until measured
  std::uint32_t requestedBufferFrames = 0;
  std::uint32_t deliveredBufferFrames = 0;
  std::int64_t expectedSubDevices = 0;  // 0 without an aggregate device
  std::int64_t activeSubDevices = 0;
  double deviceSampleRate = 0;  // 0 while unknown
  double engineSampleRate = 0;
};

}  // namespace zx4
