#include "platform/signal_generator.hpp"

#include <cmath>
#include <cstring>
#include <optional>

#include "platform/sine_block.hpp"

namespace zx4::platform {
namespace {

constexpr double kRampScale = 16777216.0;  // 2^24: exact in a float

// A stateless hash of the frame, so noise is the same whatever buffer
// boundaries a run happens to have.
float noiseSample(std::uint32_t seed, std::uint64_t frame) {
  std::uint64_t x = frame * 0x9E3779B97F4A7C15ull + (static_cast<std::uint64_t>(seed) << 32);
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  const double unit = static_cast<double>(x >> 11) / 9007199254740992.0;  // [0, 1)
  return static_cast<float>(unit * 2.0 - 1.0);
}

bool burstOpen(double onSeconds, double offSeconds, std::uint64_t frame, double sampleRate) {
  const double period = onSeconds + offSeconds;
  if (!(period > 0.0)) return false;
  const double position = std::fmod(static_cast<double>(frame) / sampleRate, period);
  return position >= offSeconds;
}

}  // namespace

std::string_view signalKindText(SignalKind kind) {
  switch (kind) {
    case SignalKind::silence: return "silence";
    case SignalKind::sine: return "sine";
    case SignalKind::noise: return "noise";
    case SignalKind::burst: return "burst";
    case SignalKind::ramp: return "ramp";
  }
  return "silence";
}

SignalSpec SignalSpec::sine(float amplitude, double frequency) {
  SignalSpec blueprint;
  blueprint.kind = SignalKind::sine;
  blueprint.amplitude = amplitude;
  blueprint.frequency = frequency;
  return blueprint;
}

SignalSpec SignalSpec::noise(float amplitude, std::uint32_t seed) {
  SignalSpec blueprint;
  blueprint.kind = SignalKind::noise;
  blueprint.amplitude = amplitude;
  blueprint.seed = seed;
  return blueprint;
}

SignalSpec SignalSpec::burst(float amplitude, double frequency, double onSeconds,
                             double offSeconds) {
  SignalSpec blueprint = sine(amplitude, frequency);
  blueprint.kind = SignalKind::burst;
  blueprint.onSeconds = onSeconds;
  blueprint.offSeconds = offSeconds;
  return blueprint;
}

SignalSpec SignalSpec::ramp() {
  SignalSpec blueprint;
  blueprint.kind = SignalKind::ramp;
  blueprint.amplitude = 1.0f;
  return blueprint;
}

float amplitudeFromDecibels(double decibels) {
  return static_cast<float>(std::pow(10.0, decibels / 20.0));
}

float rampSample(std::uint64_t frame) {
  return static_cast<float>(static_cast<double>(frame % 16777216ull) / kRampScale);
}

std::uint64_t rampFrame(float sample) {
  return static_cast<std::uint64_t>(std::llround(static_cast<double>(sample) * kRampScale));
}

void SignalGenerator::set(const SignalSpec& blueprint) {
  amplitude_.store(blueprint.amplitude, std::memory_order_relaxed);
  frequency_.store(blueprint.frequency, std::memory_order_relaxed);
  onSeconds_.store(blueprint.onSeconds, std::memory_order_relaxed);
  offSeconds_.store(blueprint.offSeconds, std::memory_order_relaxed);
  seed_.store(blueprint.seed, std::memory_order_relaxed);
  kind_.store(blueprint.kind, std::memory_order_relaxed);
}

SignalSpec SignalGenerator::blueprint() const {
  SignalSpec blueprint;
  blueprint.kind = kind_.load(std::memory_order_relaxed);
  blueprint.amplitude = amplitude_.load(std::memory_order_relaxed);
  blueprint.frequency = frequency_.load(std::memory_order_relaxed);
  blueprint.onSeconds = onSeconds_.load(std::memory_order_relaxed);
  blueprint.offSeconds = offSeconds_.load(std::memory_order_relaxed);
  blueprint.seed = seed_.load(std::memory_order_relaxed);
  return blueprint;
}

namespace {

// A burst's gate over frames [first, last]: open or closed throughout, or
// nothing when it may change inside. The gate's time t = frame / rate (one
// rounded division) never decreases with the frame, and its position
// t - n * period (fmod is exact; n = floor(t / period)) rises with t while n
// stays. When t grows by less than a period across the frames and the
// position at the end is not below the one at the start, n did not change
// (a step of n would have taken a whole period off); the position then
// rises monotonically across the frames, so the gate is the same at both
// ends only when it is the same throughout.
std::optional<bool> burstGateThroughout(double onSeconds, double offSeconds, std::uint64_t first, std::uint64_t last,
                                        double sampleRate) {
  const double period = onSeconds + offSeconds;
  if (!(period > 0.0)) return false;
  const double start = static_cast<double>(first) / sampleRate;
  const double end = static_cast<double>(last) / sampleRate;
  if (!(end - start < period)) return std::nullopt;
  const double startPosition = std::fmod(start, period);
  const double endPosition = std::fmod(end, period);
  if (!(endPosition >= startPosition)) return std::nullopt;
  const bool openAtStart = startPosition >= offSeconds;
  if (openAtStart != (endPosition >= offSeconds)) return std::nullopt;
  return openAtStart;
}

}  // namespace

void SignalGenerator::generate(float* out, std::uint32_t frames, std::uint64_t firstFrame,
                               double sampleRate) const {
  const SignalKind kind = kind_.load(std::memory_order_relaxed);
  const float amplitude = amplitude_.load(std::memory_order_relaxed);
  if (kind == SignalKind::silence || !(sampleRate > 0.0) || frames == 0) {
    std::memset(out, 0, frames * sizeof(float));
    return;
  }
  const double frequency = frequency_.load(std::memory_order_relaxed);
  switch (kind) {
    case SignalKind::sine:
      writeSineBlock(out, frames, firstFrame, sampleRate, amplitude, frequency);
      return;
    case SignalKind::noise: {
      const std::uint32_t seed = seed_.load(std::memory_order_relaxed);
      for (std::uint32_t i = 0; i < frames; ++i) out[i] = amplitude * noiseSample(seed, firstFrame + i);
      return;
    }
    case SignalKind::burst:
      generateBurst(out, frames, firstFrame, sampleRate, amplitude, frequency);
      return;
    case SignalKind::ramp:
      for (std::uint32_t i = 0; i < frames; ++i) out[i] = rampSample(firstFrame + i);
      return;
    case SignalKind::silence:
      return;
  }
}

// The gate is looked at once for the whole buffer when it cannot change
// inside it, else frame by frame.
void SignalGenerator::generateBurst(float* out, std::uint32_t frames, std::uint64_t firstFrame, double sampleRate,
                                    float amplitude, double frequency) const {
  const double onSeconds = onSeconds_.load(std::memory_order_relaxed);
  const double offSeconds = offSeconds_.load(std::memory_order_relaxed);
  const std::optional<bool> gate =
      burstGateThroughout(onSeconds, offSeconds, firstFrame, firstFrame + frames - 1, sampleRate);
  if (gate == false) {
    std::memset(out, 0, frames * sizeof(float));
    return;
  }
  writeSineBlock(out, frames, firstFrame, sampleRate, amplitude, frequency);
  if (gate == true) return;
  for (std::uint32_t i = 0; i < frames; ++i) {
    if (!burstOpen(onSeconds, offSeconds, firstFrame + i, sampleRate)) out[i] = 0.0f;
  }
}

}  // namespace zx4::platform
