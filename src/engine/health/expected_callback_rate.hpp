#pragma once
// How many render callbacks a second a device should deliver, for the
// health's callback rate and the watch over a server's cycles.

#include <cstdint>

namespace zx4 {

// The frames of the last callback (or the configured buffer before the
// first) at the render rate; 0 when the rate is not known.
inline double expectedCallbackHz(double renderRate, std::uint32_t lastFrames, std::uint32_t bufferSize) {
  if (!(renderRate > 0)) return 0;
  const std::uint32_t frames = lastFrames != 0 ? lastFrames : bufferSize;
  const double periodMs = frames / renderRate * 1000.0;
  return periodMs > 0 ? 1000.0 / periodMs : 0;
}

}  // namespace zx4
