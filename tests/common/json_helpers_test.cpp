/*
 * Pins the exact text that instants and optional numbers take, down to the sign, the count of
 * decimals and the word used when there is no finite value.
 */
#include "common/json/json_helpers.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zx4 {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

TEST(JSONHelpers, TimeStampsAreUtcWithAndWithoutMilliseconds) {
  const auto time = system_clock::time_point(seconds(1765650000) + milliseconds(7));
  EXPECT_EQ(JSONHelpers::iso8601(time), "2025-12-13T18:20:00.007Z");
  EXPECT_EQ(JSONHelpers::iso8601Basic(time), "2025-12-13T18:20:00Z");
}

TEST(JSONHelpers, NumberOrNull) {
  EXPECT_EQ(JSONHelpers::numberOrNull(12.345, 1), "12.3");
  EXPECT_EQ(JSONHelpers::numberOrNull(-0.04, 1), "-0.0");
  EXPECT_EQ(JSONHelpers::numberOrNull(2.0, 3), "2.000");
  EXPECT_EQ(JSONHelpers::numberOrNull(std::nullopt, 1), "null");
  EXPECT_EQ(JSONHelpers::numberOrNull(INFINITY, 1), "null");
  EXPECT_EQ(JSONHelpers::numberOrNull(NAN, 1), "null");
  // 1e300 has 301 digits before the point; the point and one decimal make 303, so nothing is cut
  // short.
  EXPECT_EQ(JSONHelpers::numberOrNull(1e300, 1).size(), 303u);
  // Decimal counts outside 0 to 20 are brought into that range.
  EXPECT_EQ(JSONHelpers::numberOrNull(-1e308, 40).size(), 1u + 309u + 1u + 20u);
  // The count is raised to 0, and 2.5, an exact tie, goes to the even 2.
  EXPECT_EQ(JSONHelpers::numberOrNull(2.5, -3), "2");
}

}  // namespace
}  // namespace zx4
