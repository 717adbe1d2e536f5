/*
 * Checks the samples that SignalGenerator writes for each kind of signal, at chosen frame
 * positions and sample rates. The shorter tests go through render, which builds a new generator
 * for each call and returns one buffer. The bit-for-bit test instead keeps one generator over many
 * consecutive buffers and compares each frame with definitionSample, which works from the frame
 * number alone and carries no state.
 */
#include "platform/signal_generator.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace zx4::platform {
namespace {

std::vector<float> render(const SignalSpec& blueprint, std::uint32_t frames, std::uint64_t first,
                          double rate = 48000.0) {
  SignalGenerator generator(blueprint);
  // The fill of 99 lies outside what the tests expect, so a frame the generator leaves unwritten
  // fails even where silence is wanted.
  std::vector<float> out(frames, 99.0f);
  generator.generate(out.data(), frames, first, rate);
  return out;
}

TEST(SignalGenerator, RampNamesEveryFrameExactly) {
  // 16777216 is 2^24, up to which a float holds every whole number. Starting at three times that
  // plus 1000 must read back as 1000, so the ramp repeats every 2^24 frames.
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
  // Frame 2100 is 0.2625 s, just past the opening at 0.25 s. A cycle is 8 frames here, so the
  // crest is sampled.
  for (const float sample : render(blueprint, 100, 2100, 8000.0)) peak = std::max(peak, std::fabs(sample));
  EXPECT_GT(peak, 0.99f);
  // Frame 6080 is 0.76 s, which is 0.01 s into the second 0.75 s period and so closed.
  for (const float sample : render(blueprint, 10, 6080, 8000.0)) EXPECT_EQ(sample, 0.0f);
}

// The signals' definition, one frame at a time, as plain as it can be
// written: what every buffer the generator fills must hold, bit for bit.
float definitionSample(const SignalSpec& blueprint, std::uint64_t frame, double rate) {
  const auto sine = [&] {
    // Multiplying before dividing is part of the definition, as another order can round
    // differently. The remainder keeps its sign, so a negative frequency gives cycles in (-1, 0].
    const double cycles = std::fmod(blueprint.frequency * static_cast<double>(frame) / rate, 1.0);
    return blueprint.amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * cycles));
  };
  if (blueprint.kind == SignalKind::sine) return sine();
  const double period = blueprint.onSeconds + blueprint.offSeconds;
  // Each period begins with its closed part: with 0.013 s off at 44100 Hz, frame 573 is closed and
  // 574 open. Zero off time is open throughout; a zero period stays closed.
  const bool open = period > 0.0 && std::fmod(static_cast<double>(frame) / rate, period) >= blueprint.offSeconds;
  return open ? sine() : 0.0f;
}

TEST(SignalGenerator, SineAndBurstMatchTheirDefinitionBitForBit) {
  struct Case {
    SignalSpec blueprint;
    double rate;
    std::uint64_t first;
  };
  // Whole seconds of audio in buffers of 512 (odd start frames, gate edges
  // inside buffers), far along the timeline, odd and negative frequencies.
  const Case cases[] = {
      {SignalSpec::sine(0.1f, 1000.0), 48000.0, 0},
      {SignalSpec::sine(0.25f, 440.0), 44100.0, 7},
      {SignalSpec::sine(1.0f, 997.31), 96000.0, 123456789012ull},
      {SignalSpec::sine(0.5f, 19999.9), 48000.0, (1ull << 40) + 3},
      {SignalSpec::sine(1.0f, -300.0), 8000.0, 0},
      {SignalSpec::sine(0.7f, 0.5), 48000.0, 1ull << 53},
      {SignalSpec::burst(0.125f, 220.0, 2.0, 3.0), 48000.0, 143000},
      {SignalSpec::burst(1.0f, 1000.0, 0.01, 0.013), 44100.0, 5},
      {SignalSpec::burst(1.0f, 60.0, 0.004, 0.0), 48000.0, 99},
      {SignalSpec::burst(1.0f, 60.0, 0.0, 0.0), 48000.0, 0},
  };
  constexpr std::uint32_t kBuffer = 512;
  for (const Case& c : cases) {
    SignalGenerator generator(c.blueprint);
    std::vector<float> buffer(kBuffer);
    std::uint32_t differing = 0;
    for (std::uint64_t start = c.first; start < c.first + 96000; start += kBuffer) {
      generator.generate(buffer.data(), kBuffer, start, c.rate);
      for (std::uint32_t i = 0; i < kBuffer; ++i) {
        const float wanted = definitionSample(c.blueprint, start + i, c.rate);
        // Comparing bits tells -0.0 from 0.0, which == would not. Counting gives one failure per
        // case instead of one per frame.
        differing += std::bit_cast<std::uint32_t>(buffer[i]) != std::bit_cast<std::uint32_t>(wanted) ? 1 : 0;
      }
    }
    EXPECT_EQ(differing, 0u) << signalKindText(c.blueprint.kind) << " " << c.blueprint.frequency << " Hz at " << c.rate;
  }
}

TEST(SignalGenerator, SilenceWritesZeros) {
  for (const float sample : render(SignalSpec::silence(), 64, 12)) EXPECT_EQ(sample, 0.0f);
}

}  // namespace
}  // namespace zx4::platform
