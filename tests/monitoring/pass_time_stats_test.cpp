// The distribution's pass times: a summary per block of passes, and the
// last and longest pass readable at any time.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "monitoring/pass_time_stats.hpp"

namespace zx4 {
namespace {

using std::chrono::microseconds;

TEST(PassTimeStatsTest, EachBlockOfPassesIsSummedUpOnce) {
  PassTimeStats stats;
  // One block of 1 to 1000 µs in a shuffled order, then the start of the next.
  std::optional<PassTimeStats::Block> block;
  for (std::uint64_t i = 0; i < PassTimeStats::kBlockPasses; ++i) {
    EXPECT_FALSE(block.has_value());
    block = stats.record(microseconds((i * 7919) % PassTimeStats::kBlockPasses + 1));
  }
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->p50Micros, 501u);
  EXPECT_EQ(block->p99Micros, 991u);
  EXPECT_EQ(block->maxMicros, 1000u);
  EXPECT_FALSE(stats.record(microseconds(3)).has_value());
  EXPECT_EQ(stats.lastMicros(), 3u);
  EXPECT_EQ(stats.peakMicros(), 1000u);
}

}  // namespace
}  // namespace zx4
