/*
 * Checks the pair of writer slots, primary and secondary, each holding a shared writer and its
 * status. Replacing one slot leaves the other alone, while taking empties both in one call. The
 * writers are never opened, so only pointers and statuses are compared.
 */
#include "recording/writer_pair.hpp"

#include <gtest/gtest.h>

#include "recording/wav_writer.hpp"

namespace zx4 {
namespace {

TEST(WriterPair, SlotsAreReplacedAloneAndTakenTogether) {
  WriterPair pair;
  EXPECT_EQ(pair.snapshot().primary, nullptr);
  EXPECT_EQ(pair.status(WriterPair::Slot::primary), WriterStatus::idle());

  auto primary = std::make_shared<WAVWriter>();
  auto secondary = std::make_shared<WAVWriter>();
  pair.replace(WriterPair::Slot::primary, primary, WriterStatus::recording());
  pair.replace(WriterPair::Slot::secondary, secondary, WriterStatus::overrun());

  // Replacing hands back the writer it displaces, and the primary slot keeps its own writer and
  // status.
  EXPECT_EQ(pair.replace(WriterPair::Slot::secondary, nullptr, WriterStatus::idle()), secondary);
  EXPECT_EQ(pair.writer(WriterPair::Slot::primary), primary);
  EXPECT_EQ(pair.status(WriterPair::Slot::primary), WriterStatus::recording());

  pair.replace(WriterPair::Slot::secondary, secondary, WriterStatus::error("Write failed: x"));
  const auto taken = pair.takeAll();
  EXPECT_EQ(taken.primary, primary);
  EXPECT_EQ(taken.secondary, secondary);
  EXPECT_EQ(taken.secondaryStatus, WriterStatus::error("Write failed: x"));
  // The first take left both slots empty, so a second one finds null writers and an idle status.
  const auto empty = pair.takeAll();
  EXPECT_EQ(empty.primary, nullptr);
  EXPECT_EQ(empty.secondary, nullptr);
  EXPECT_EQ(empty.primaryStatus, WriterStatus::idle());
  EXPECT_NE(WriterStatus::error("a"), WriterStatus::error("b"));
}

}  // namespace
}  // namespace zx4
