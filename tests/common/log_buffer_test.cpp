/*
 * Exercises a bounded log ring that numbers its entries from 1 and drops the oldest once 1000 are
 * held. Two reads are compared: one gives the newest entries first, with optional filters, and the
 * other gives entries after a known id, oldest first. A reader polls with the second by passing
 * back the last id it received. A frozen clock makes the timestamps predictable.
 */
#include "common/logging/log_buffer.hpp"

#include <gtest/gtest.h>

namespace zx4 {
namespace {

class LogBufferTest : public ::testing::Test {
 protected:
  void fill(int count, const std::string& level = "info", const std::string& module = "Engine") {
    for (int i = 0; i < count; ++i) ring_.append(level, module, "m" + std::to_string(i), {});
  }

  // Declared before the ring because members are constructed in this order and the ring is given
  // the clock.
  FrozenClock clock_{SystemTime(std::chrono::seconds(1000))};
  LogBuffer ring_{1000, clock_};
};

TEST_F(LogBufferTest, EmptyRing) {
  EXPECT_TRUE(ring_.getRecent(10).empty());
  EXPECT_TRUE(ring_.getLogsSince(0, 20).empty());
  EXPECT_EQ(ring_.lastId(), 0u);
  EXPECT_EQ(ring_.logCount(), 0u);
}

TEST_F(LogBufferTest, KeepsTheNewestThousandWithIncreasingIds) {
  fill(1001);
  EXPECT_EQ(ring_.logCount(), 1000u);
  EXPECT_EQ(ring_.lastId(), 1001u);
  EXPECT_EQ(ring_.getRecent(1).at(0).id, 1001u);
  const auto all = ring_.getLogsSince(0, 2000);
  ASSERT_EQ(all.size(), 1000u);
  // Entry 1 was pushed out by the 1001st, so index 0 holds id 2 and the ids run on without a gap.
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].id, i + 2);
  EXPECT_EQ(all.front().timestamp, clock_.correctedNowSync());
}

TEST_F(LogBufferTest, RecentFiltersByLevelAndModule) {
  fill(3, "info", "ZX4AudioEngine");
  fill(2, "error", "engine");
  fill(1, "debug", "Engine");

  // Levels match whatever their case.
  const auto infos = ring_.getRecent(100, "INFO");
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[0].id, 3u);  // newest first
  EXPECT_EQ(infos[2].id, 1u);

  // The module filter finds a part of the name and heeds case: ids 1 to 3 and 6 match, while 4 and
  // 5, from "engine", do not.
  const auto engines = ring_.getRecent(100, std::nullopt, "Engine");
  ASSERT_EQ(engines.size(), 4u);
  EXPECT_EQ(engines[0].id, 6u);
  for (const auto& entry : engines) EXPECT_NE(entry.module, "engine");

  EXPECT_EQ(ring_.getRecent(2).size(), 2u);
  EXPECT_EQ(ring_.getRecent(100, std::nullopt, "").size(), 6u);
}

TEST_F(LogBufferTest, SinceReturnsBatchesOldestFirst) {
  fill(50);
  const auto first = ring_.getLogsSince(0, 20);
  ASSERT_EQ(first.size(), 20u);
  EXPECT_EQ(first.front().id, 1u);
  EXPECT_EQ(first.back().id, 20u);
  // The id passed is excluded, so the next batch starts at 21 with no repeat.
  const auto second = ring_.getLogsSince(first.back().id, 20);
  EXPECT_EQ(second.front().id, 21u);
  EXPECT_TRUE(ring_.getLogsSince(50, 20).empty());
  EXPECT_TRUE(ring_.getLogsSince(99, 20).empty());
}

TEST_F(LogBufferTest, SinceAcrossTheWrap) {
  fill(1500);
  const auto batch = ring_.getLogsSince(0, 3);  // older than everything held
  ASSERT_EQ(batch.size(), 3u);
  // Of 1500 entries the ring holds 501 to 1500; a reader that fell behind resumes at the oldest
  // one left.
  EXPECT_EQ(batch[0].id, 501u);
  EXPECT_EQ(ring_.getLogsSince(1498, 20).size(), 2u);
}

}  // namespace
}  // namespace zx4
