// Which bytes of a growing file are handed to the disk after each write:
// every whole page written since the last hand-over, in one range, once
// there are enough of them; never the partial page the next write fills.

#include "recording/writeback_pacer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace zx4 {
namespace {

using Range = WritebackPacer::Range;
constexpr std::uint64_t kPage = WritebackPacer::kPageBytes;
constexpr std::uint64_t kLeast = WritebackPacer::kLeastBytes;

struct PacerCase {
  const char* name;
  std::vector<std::uint64_t> ends;  // how far the file reaches after each write
  std::vector<std::optional<Range>> handed;
};

class WritebackPacerTable : public ::testing::TestWithParam<PacerCase> {};

TEST_P(WritebackPacerTable, HandsOnEachWholePageOnceInOrder) {
  const auto& row = GetParam();
  WritebackPacer pacer;
  std::vector<std::optional<Range>> handed;
  for (const std::uint64_t end : row.ends) handed.push_back(pacer.next(end));
  EXPECT_EQ(handed, row.handed);
}

// A 24-bit block of 8192 samples is 24576 bytes; the header is 44.
INSTANTIATE_TEST_SUITE_P(
    Writes, WritebackPacerTable,
    ::testing::Values(
        PacerCase{"TooFewPagesWaitForTheNextWrite", {44 + 24576, 44 + 2 * 24576, 44 + 3 * 24576},
                  {std::nullopt, std::nullopt, Range{0, 18 * kPage}}},
        PacerCase{"EachRangeStartsWhereTheLastEnded",
                  {kLeast + 100, 2 * kLeast + 100, 2 * kLeast + kPage - 1, 3 * kLeast + kPage},
                  {Range{0, kLeast}, Range{kLeast, kLeast}, std::nullopt, Range{2 * kLeast, kLeast + kPage}}},
        PacerCase{"AGatheredWriteIsHandedOnAtOnce", {44 + 8 * 24576},
                  {Range{0, 48 * kPage}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WritebackPacer, StartsOverForTheNextFile) {
  WritebackPacer pacer;
  ASSERT_EQ(pacer.next(2 * kLeast), (Range{0, 2 * kLeast}));
  pacer.reset();
  EXPECT_EQ(pacer.next(kLeast), (Range{0, kLeast}));
}

}  // namespace
}  // namespace zx4
