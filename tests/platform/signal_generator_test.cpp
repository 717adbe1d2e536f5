#include "platform/signal_generator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zx4::platform {
namespace {

std::vector<float> render(const SignalSpec& blueprint, std::uint32_t frames, std::uint64_t first,
                          double rate = 48000.0) {
  SignalGenerator generator(blueprint);
  std::vector<float> out(frames, 99.0f);
  generator.generate(out.data(), frames, first, rate);
  return out;
}

TEST(SignalGenerator, RampNamesEveryFrameExactly) {
  const auto samples = render(SignalSpec::ramp(), 512, 16777216ull * 3 + 1000);
  for (std::uint32_t i = 0; i < samples.size(); ++i) EXPECT_EQ(rampFrame(samples[i]), 1000u + i);
}

TEST(SignalGenerator, SineHasItsLevelAndPeriod) {
  const auto samples = render(SignalSpec::sine(0.5f, 1000.0), 48, 0);
  EXPECT_FLOAT_EQ(samples[0], 0.0f);
  EXPECT_NEAR(samples[12], 0.5f, 1e-6);   // a quarter period at 48 kHz
  EXPECT_NEAR(samples[36], -0.5f, 1e-6);
}

TEST(SignalGenerator, SamplesDependOnlyOnTheFramePosition) {
  for (const auto& blueprint : {SignalSpec::noise(0.25f, 7), SignalSpec::sine(1.0f, 441.0)}) {
    const auto whole = render(blueprint, 200, 5000);
    const auto tail = render(blueprint, 100, 5100);
    for (std::uint32_t i = 0; i < 100; ++i) EXPECT_EQ(whole[100 + i], tail[i]);
  }
  const auto noise = render(SignalSpec::noise(0.25f, 7), 4800, 0);
  for (const float sample : noise) EXPECT_LE(std::fabs(sample), 0.25f);
}

TEST(SignalGenerator, BurstStartsClosedThenOpens) {
  // At 8 kHz: closed for 0.25 s (frames 0-1999), open for 0.5 s, closed again.
  const auto blueprint = SignalSpec::burst(1.0f, 1000.0, 0.5, 0.25);
  for (const float sample : render(blueprint, 100, 0, 8000.0)) EXPECT_EQ(sample, 0.0f);
  float peak = 0.0f;
  for (const float sample : render(blueprint, 100, 2100, 8000.0)) peak = std::max(peak, std::fabs(sample));
  EXPECT_GT(peak, 0.99f);
  for (const float sample : render(blueprint, 10, 6080, 8000.0)) EXPECT_EQ(sample, 0.0f);
}

TEST(SignalGenerator, SilenceWritesZeros) {
  for (const float sample : render(SignalSpec::silence(), 64, 12)) EXPECT_EQ(sample, 0.0f);
}

}  // namespace
}  // namespace zx4::platform
