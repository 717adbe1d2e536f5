/*
 * Checks the meter ballistics that MeteringProcessor adds to a track: a PPM value that climbs
 * exponentially and falls at a fixed rate, and a peak hold that waits before it decays. The
 * processor reads time from a function given to it, here the variable now, so a test moves time by
 * adding seconds between updates. Each update writes its results into the TrackMetering passed in
 * and keeps state under the track's id, which the next update continues from.
 */
#include "engine/status/metering_processor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zx4 {
namespace {

constexpr float kSilentPeak = -std::numeric_limits<float>::infinity();

// now is declared before the processor, so it already has its value when the processor is built
// around the lambda that reads it.
class MeteringProcessorTest : public testing::Test {
 protected:
  TrackMetering track(std::uint16_t id, float peakDB) {
    TrackMetering t;
    t.trackId = id;
    t.peakDB = peakDB;
    return t;
  }

  double now = 5000.0;
  MeteringProcessor processor{[this] { return now; }};
};

// With no earlier update to measure from, a step of 1/30 s is assumed. The rise starts at -100 and
// covers 94 * (1 - e^-3.33) = 90.65 of the 94 dB up to -6, which gives -9.35.
TEST_F(MeteringProcessorTest, FirstUpdateRisesFromTheFloorWithTheDefaultStep) {
  TrackMetering t = track(1, -6.0f);
  processor.update(t);
  const double step = 1.0f / 30.0f;
  // Stops the test here if either value is missing, since the lines below dereference both.
  ASSERT_TRUE(t.ppmDB && t.peakHoldDB);
  EXPECT_NEAR(*t.ppmDB, 94 * (1 - std::exp(-step / 0.01)) - 100, 1e-4);
  EXPECT_NEAR(*t.ppmDB, -9.35, 0.01);
  EXPECT_EQ(*t.peakHoldDB, -6.0f);
}

// In 0.1 s the PPM falls 11.8 * 0.1 = 1.18 dB, while the hold stays at -6 and its timer drops from
// 2.0 to 1.9. One second after the hold has ended the held peak is at -6 - 15 = -21.
TEST_F(MeteringProcessorTest, ReleasesAtItsRateAndHoldsThePeakForTwoSeconds) {
  TrackMetering first = track(1, -6.0f);
  processor.update(first);
  now += 0.1;
  TrackMetering later = track(1, kSilentPeak);
  processor.update(later);
  EXPECT_NEAR(*later.ppmDB, *first.ppmDB - 1.18, 1e-4);
  EXPECT_EQ(*later.peakHoldDB, -6.0f);
  EXPECT_NEAR(processor.trackStates().at(1).peakHoldTimer, 1.9, 1e-6);

  now += 1.9;  // the hold ends
  processor.update(later);
  EXPECT_EQ(processor.trackStates().at(1).peakHoldTimer, 0.0f);
  now += 1.0;  // then falls 15 dB a second
  processor.update(later);
  EXPECT_NEAR(*later.peakHoldDB, -21.0, 1e-4);
}

// Minus infinity is raised to the floor of -100, so no infinite value enters the stored state.
TEST_F(MeteringProcessorTest, SilenceFromTheStartStaysAtTheFloor) {
  TrackMetering t = track(2, kSilentPeak);
  processor.update(t);
  EXPECT_EQ(*t.ppmDB, -100.0f);
  EXPECT_EQ(*t.peakHoldDB, -100.0f);
}

// The first update leaves the PPM near -22.85. One time constant later it has covered 63% of the
// way to 0 and stands near -8.41, while the peak hold jumps to 0 at once.
TEST_F(MeteringProcessorTest, ClimbsTowardsALouderPeak) {
  TrackMetering t = track(3, -20.0f);
  processor.update(t);
  now += 0.01;  // one attack time constant
  // Copied now because t is replaced before the second update.
  const float before = *t.ppmDB;
  t = track(3, 0.0f);
  processor.update(t);
  EXPECT_NEAR(*t.ppmDB, before + (0 - before) * (1 - std::exp(-1.0)), 1e-3);
  EXPECT_EQ(*t.peakHoldDB, 0.0f);
}

// The snapshot overload fills the tracks in place. The loud first track must not lift the silent
// second one.
TEST_F(MeteringProcessorTest, EachTrackKeepsItsOwnBallistics) {
  MeteringSnapshot snapshot;
  snapshot.tracks = {track(1, -6.0f), track(2, kSilentPeak)};
  processor.update(snapshot);
  EXPECT_EQ(*snapshot.tracks[0].peakHoldDB, -6.0f);
  EXPECT_EQ(*snapshot.tracks[1].peakHoldDB, -100.0f);
  EXPECT_EQ(processor.trackStates().size(), 2u);
}

// The worked values in the tests above rest on these defaults, in seconds and in dB per second.
TEST(MeteringConfig, CarriesTheBallisticsConstants) {
  const MeteringConfig config;
  EXPECT_EQ(config.ppmAttackTime, 0.01);
  EXPECT_EQ(config.ppmReleaseRate, 11.8);
  EXPECT_EQ(config.peakHoldTime, 2.0);
  EXPECT_EQ(config.peakHoldDecayRate, 15.0);
}

}  // namespace
}  // namespace zx4
