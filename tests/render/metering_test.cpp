#include "render/metering.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "render/track_processing.hpp"
#include "render_fixture.hpp"

namespace zx4::render {
namespace {

using testing::RenderFixture;

// The inter-sample peak written the plain way, to check the lane version.
float referenceTruePeak(const std::vector<float>& block, const float history[4]) {
  std::vector<float> joined = {history[1], history[2], history[3]};
  joined.insert(joined.end(), block.begin(), block.end());
  float peak = 0.0f;
  for (std::size_t i = 0; i < block.size(); ++i) {
    const float p0 = joined[i], p1 = joined[i + 1], p2 = joined[i + 2], p3 = joined[i + 3];
    const float a = p2 - p0, b = 2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3,
                c = -p0 + 3.0f * p1 - 3.0f * p2 + p3;
    peak = std::max(peak, std::fabs(p1));
    for (float t : {0.25f, 0.5f, 0.75f}) {
      peak = std::max(peak, std::fabs(0.5f * (2.0f * p1 + a * t + b * t * t + c * t * t * t)));
    }
  }
  return peak;
}

TEST(Metering, BlockPeakAndSquaredSum) {
  const float pair[] = {-0.5f, 0.25f};
  EXPECT_EQ(calculatePeak(pair, 2), 0.5f);
  EXPECT_EQ(calculatePeak(pair, 0), 0.0f);
  EXPECT_FLOAT_EQ(calculateSquaredSum(pair, 2), 0.3125f);
  EXPECT_EQ(calculateSquaredSum(pair, 0), 0.0f);

  // Long blocks go through the lanes; the peak may sit anywhere.
  for (std::uint32_t at : {0u, 15u, 16u, 100u, 511u, 516u}) {
    std::vector<float> block(517, 0.1f);
    block[at] = -0.9f;
    EXPECT_EQ(calculatePeak(block.data(), 517), 0.9f) << at;
  }
  std::vector<float> withNaN(40, 0.2f);
  withNaN[3] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(calculatePeak(withNaN.data(), 40), 0.2f);
}

TEST(Metering, AlphaAndRMSAverage) {
  EXPECT_NEAR(calculateEMAAlpha(512.0f / 48000.0f, 0.3f), 0.0349f, 0.0001f);
  float meanSquare = 0.5f;
  float rms = 0.0f;
  updateRMSEMA(meanSquare, rms, 1.0f, 0.25f);
  EXPECT_FLOAT_EQ(meanSquare, 0.625f);
  EXPECT_FLOAT_EQ(rms, std::sqrt(0.625f));
}

TEST(Metering, EmptyBlockLeavesTheAverageAlone) {
  std::atomic<float> peak{0.7f}, meanSquare{0.25f}, rms{0.5f};
  updateChannelMetering(nullptr, 0, peak, meanSquare, rms, 0.0f);
  EXPECT_EQ(peak.load(), 0.0f);
  EXPECT_EQ(meanSquare.load(), 0.25f);
  EXPECT_EQ(rms.load(), 0.5f);
}

TEST(Metering, TruePeakSeesBetweenSamples) {
  float history[4] = {};
  const float block[] = {0.0f, 0.9f, 0.9f, 0.0f, 0.0f};
  EXPECT_EQ(calculatePeak(block, 5), 0.9f);
  EXPECT_FLOAT_EQ(calculateTruePeak(block, 5, history), 1.0125f);
  EXPECT_EQ(calculateTruePeak(block, 0, history), 0.0f);
}

TEST(Metering, TruePeakMatchesThePlainFormula) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  float history[4] = {};
  float referenceHistory[4] = {};
  for (std::uint32_t count : {4096u, 1u, 2u, 3u, 17u, 512u}) {
    std::vector<float> block(count);
    for (auto& s : block) s = sample(random);
    const float expected = referenceTruePeak(block, referenceHistory);
    EXPECT_FLOAT_EQ(calculateTruePeak(block.data(), count, history), expected) << count;
    for (int i = 0; i < 4; ++i) referenceHistory[i] = history[i];
  }
}

// A single spike, in the block or in the samples carried over from the
// previous one, is found wherever it sits: at the block's edges, where the
// segments reach into the history, and where the last run of segments
// overlaps the one before. A not-a-number sample never wins.
TEST(Metering, TruePeakFindsASpikeAtEveryPosition) {
  for (std::uint32_t count : {16u, 23u, 128u, 131u}) {
    for (std::int32_t at = -3; at < static_cast<std::int32_t>(count); ++at) {
      std::vector<float> block(count, 0.125f);
      float history[4] = {0.125f, 0.125f, 0.125f, 0.125f};
      if (at < 0) history[4 + at] = -0.75f;
      if (at >= 0) block[static_cast<std::size_t>(at)] = -0.75f;
      block[(static_cast<std::size_t>(at) + 5) % count] = std::numeric_limits<float>::quiet_NaN();
      float referenceHistory[4];
      std::copy(history, history + 4, referenceHistory);
      const float expected = referenceTruePeak(block, referenceHistory);
      EXPECT_FLOAT_EQ(calculateTruePeak(block.data(), count, history), expected) << count << " at " << at;
    }
  }
}

TEST(Metering, TruePeakHistoryKeepsTheLastSamples) {
  struct Case {
    std::vector<float> block;
    float expected[4];
  };
  const Case cases[] = {
      {{5, 6, 7, 8, 9}, {6, 7, 8, 9}},
      {{5, 6, 7}, {2, 5, 6, 7}},  // the oldest slot takes the old second one
      {{5, 6}, {3, 4, 5, 6}},
      {{5}, {2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    float history[4] = {1, 2, 3, 4};
    calculateTruePeak(c.block.data(), static_cast<std::uint32_t>(c.block.size()), history);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(history[i], c.expected[i]) << c.block.size() << " at " << i;
  }
}

class TrackMeters : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kFrames = 480;  // 10 ms at 48 kHz

  void feed(float value, int callbacks = 1) {
    for (int i = 0; i < callbacks; ++i) {
      std::fill_n(track().buffer, kFrames, value);
      updateTrackMetering(track(), kFrames, *fixture.state());
    }
  }
  TrackSlotState& track() { return fixture->tracks[0]; }

  RenderFixture fixture;
};

TEST_F(TrackMeters, ClipFromTheTruePeakIsHeldForTheHoldTime) {
  const float block[] = {0.0f, 0.9f, 0.9f, 0.0f, 0.0f};
  std::copy(block, block + 5, track().buffer);
  updateTrackMetering(track(), 5, *fixture.state());
  EXPECT_TRUE(track().clipDetected.load());
  EXPECT_EQ(track().clipHoldTimer.load(), 48000u);

  // 48000 samples of hold: 99 callbacks of 480 leave 480, the 100th clears.
  feed(0.0f, 99);
  EXPECT_TRUE(track().clipDetected.load());
  feed(0.0f);
  EXPECT_FALSE(track().clipDetected.load());
}

TEST_F(TrackMeters, PPMFallsTwentyDecibelsInTheReleaseTime) {
  track().ppm.store(1.0f);
  feed(0.0f, 170);  // 1.7 s
  EXPECT_NEAR(track().ppm.load(), 0.1f, 0.001f);

  // Rising, it integrates with the 5 ms time constant.
  track().ppm.store(0.0f);
  feed(1.0f);
  EXPECT_NEAR(track().ppm.load(), 1.0f - std::exp(-2.0f), 1e-5f);
}

TEST_F(TrackMeters, PeakHoldStaysThenFalls) {
  feed(1.0f);
  EXPECT_EQ(track().peakHold.load(), 1.0f);
  EXPECT_EQ(track().peakHoldTimer.load(), 96000u);
  feed(0.0f, 200);  // 2 s
  EXPECT_EQ(track().peakHold.load(), 1.0f);
  EXPECT_EQ(track().peakHoldTimer.load(), 0u);
  feed(0.0f, 100);  // 1 s later
  EXPECT_NEAR(20.0f * std::log10(track().peakHold.load()), -15.0f, 0.01f);
}

TEST_F(TrackMeters, RMSFollowsTheMeanSquare) {
  feed(0.5f);
  const float alpha = calculateEMAAlpha(0.01f, 0.3f);
  EXPECT_FLOAT_EQ(track().rmsSquared.load(), alpha * 0.25f);
  feed(0.5f, 300);  // 3 s: ten time constants
  EXPECT_NEAR(track().rms.load(), 0.5f, 0.001f);
  EXPECT_EQ(track().peak.load(), 0.5f);
}

// A track whose input went away hears zeros: its meter has to reach
// silence (written -100.0), not stall at some tiny mean square that a
// step of the average can no longer lower (-437 dB at 512 frames).
TEST(Metering, SilenceBringsTheAverageDownToZero) {
  for (const float frames : {64.0f, 480.0f, 512.0f, 4096.0f}) {
    const float alpha = calculateEMAAlpha(frames / 48000.0f, 0.3f);
    float meanSquare = 0.5f;
    float rms = 1.0f;
    for (int block = 0; block < 100000 && meanSquare != 0.0f; ++block) updateRMSEMA(meanSquare, rms, 0.0f, alpha);
    EXPECT_EQ(meanSquare, 0.0f) << frames;
    EXPECT_EQ(rms, 0.0f) << frames;
  }
}

}  // namespace
}  // namespace zx4::render
