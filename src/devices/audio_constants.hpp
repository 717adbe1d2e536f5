#pragma once
// Fixed values shared by the device layer and the monitor-jitter settings.

#include <array>
#include <cstdint>

namespace zx4::Constants {

namespace Audio {
// The standard rates the engine offers, in Hz, in this order.
inline constexpr std::array<double, 8> supportedSampleRates{32000.0,  44100.0,  48000.0,
                                                            88200.0,  96000.0,  176400.0,
                                                            192000.0, 384000.0};
}  // namespace Audio

namespace MonitorJitter {

// The smallest offered rate (48000 if none were offered).
constexpr double computeSlowestSampleRate() {
  if (Audio::supportedSampleRates.empty()) return 48000.0;
  double slowest = Audio::supportedSampleRates.front();
  for (const double rate : Audio::supportedSampleRates) slowest = rate < slowest ? rate : slowest;
  return slowest;
}

inline constexpr double slowestSampleRate = computeSlowestSampleRate();

// One 512-frame broadcast chunk at the slowest rate, in whole milliseconds
// rounded up.
constexpr std::int64_t computeMinDepthMs() {
  const double quotient = 512.0 * 1000.0 / slowestSampleRate;
  const auto whole = static_cast<std::int64_t>(quotient);
  return static_cast<double>(whole) < quotient ? whole + 1 : whole;
}

inline constexpr std::int64_t minDepthMs = computeMinDepthMs();

}  // namespace MonitorJitter
}  // namespace zx4::Constants
