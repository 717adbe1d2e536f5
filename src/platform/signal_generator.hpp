#pragma once
// The deterministic test signals that simulated input channels play. A sample
// depends only on the generator's settings, the frame's position on the
// device timeline and the device rate, so a test knows exactly what any
// buffer must hold.
//
// Shared with the audio thread: the settings are atomics (relaxed: a change
// made while a unit runs takes effect within one buffer and may mix old and
// new settings for that one buffer); `generate` allocates nothing and takes no
// lock.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace zx4::platform {

enum class SignalKind : std::uint8_t {
  silence,
  sine,   // amplitude, frequency
  noise,  // uniform white noise within +-amplitude, seeded
  burst,  // a sine gated closed for `offSeconds`, then open for `onSeconds`, repeating
  ramp,   // (frame mod 2^24) / 2^24: every sample names its own frame
};

std::string_view signalKindText(SignalKind kind);

// A generator's settings as a plain value.
struct SignalSpec {
  SignalKind kind = SignalKind::silence;
  float amplitude = 0.0f;  // linear peak, 1.0 = full scale
  double frequency = 1000.0;
  double onSeconds = 1.0;
  double offSeconds = 1.0;
  std::uint32_t seed = 1;

  static SignalSpec silence() { return {}; }
  static SignalSpec sine(float amplitude, double frequency);
  static SignalSpec noise(float amplitude, std::uint32_t seed);
  static SignalSpec burst(float amplitude, double frequency, double onSeconds, double offSeconds);
  static SignalSpec ramp();

  friend bool operator==(const SignalSpec&, const SignalSpec&) = default;
};

// 10^(dB/20).
float amplitudeFromDecibels(double decibels);

// The ramp's value for a frame, and back: lets a test find a lost or
// repeated sample.
float rampSample(std::uint64_t frame);
std::uint64_t rampFrame(float sample);

class SignalGenerator {
 public:
  SignalGenerator() = default;
  explicit SignalGenerator(const SignalSpec& blueprint) { set(blueprint); }

  void set(const SignalSpec& blueprint);
  SignalSpec blueprint() const;

  // Audio thread: writes `frames` samples starting at device frame
  // `firstFrame` at `sampleRate`.
  void generate(float* out, std::uint32_t frames, std::uint64_t firstFrame,
                double sampleRate) const;

 private:
  void generateBurst(float* out, std::uint32_t frames, std::uint64_t firstFrame, double sampleRate, float amplitude,
                     double frequency) const;

  std::atomic<SignalKind> kind_{SignalKind::silence};
  std::atomic<float> amplitude_{0.0f};
  std::atomic<double> frequency_{1000.0};
  std::atomic<double> onSeconds_{1.0};
  std::atomic<double> offSeconds_{1.0};
  std::atomic<std::uint32_t> seed_{1};
};

}  // namespace zx4::platform
