/*
 * Gives the word for a gate phase and the duration of one audio buffer.
 */
#include "engine/status/metering_snapshot.hpp"

namespace zx4 {

std::string_view gateStateText(std::uint32_t gatePhase) {
  switch (gatePhase) {
    case 1: return "attack";
    case 2: return "recording";
    case 3: return "release";
    default: return "idle";
  }
}

double budgetMilliseconds(double sampleRate, std::uint32_t lastFrames, std::uint32_t bufferSize) {
  // Written as a negation so that a rate that is not a number also gives 0.
  if (!(sampleRate > 0)) return 0;
  const std::uint32_t frames = lastFrames != 0 ? lastFrames : bufferSize;
  // 512 frames at 48000 Hz give about 10.67 ms.
  return static_cast<double>(frames) / sampleRate * 1000.0;
}

}  // namespace zx4
