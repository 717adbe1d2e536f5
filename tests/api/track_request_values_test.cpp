// The values the track routes read from paths and queries: all or nothing,
// and a number that is not finite is no number at all.

#include "api/tracks/track_request_values.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zx4 {
namespace {

TEST(TrackRequestValuesTest, TrackIdsAreDecimalsFromOneToTwoHundredAndFiftySix) {
  // One leading plus and leading zeros are accepted, but a minus is refused even for -0. 65537 and
  // 4294967297 would both become 1 if cut to 16 bits, so they show that the range is checked
  // before narrowing.
  const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> cases{
      {"1", 1},        {"256", 256},     {"+7", 7},         {"007", 7},       {"+007", 7},
      {"0", {}},       {"257", {}},      {"65537", {}},     {"4294967297", {}}, {"", {}},
      {"+", {}},       {"-1", {}},       {"-0", {}},        {"++7", {}},      {"+-7", {}},
      {" 7", {}},      {"7 ", {}},       {"7a", {}},        {"1.0", {}},      {"abc", {}},
      {"0x7", {}},
  };
  for (const auto& [segment, id] : cases) EXPECT_EQ(parseTrackId(segment), id) << "'" << segment << "'";
}

TEST(TrackRequestValuesTest, StatesAreUnsigned32BitDecimals) {
  // 4294967295 is the largest 32-bit value and the next number is refused rather than wrapped to
  // 0. Exponents are not accepted, although 1e0 equals 1.
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases{
      {"0", 0u}, {"+1", 1u}, {"4294967295", 4294967295u}, {"4294967296", {}}, {"-1", {}}, {"1e0", {}}, {"", {}},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parseUnsigned32(text), value) << "'" << text << "'";
}

TEST(TrackRequestValuesTest, FloatsAreWholeFiniteNumbers) {
  // 1e999 is well formed but too large for a float, so it counts as not finite. Units, surrounding
  // spaces, hexadecimal and a decimal comma make the whole text fail; no leading part such as -30
  // is salvaged.
  const std::vector<std::pair<std::string, std::optional<float>>> cases{
      {"-30", -30.0f},   {"1e1", 10.0f},  {"+2.5", 2.5f},    {"-0.001", -0.001f}, {".5", 0.5f},
      {"40", 40.0f},     {"inf", {}},     {"-inf", {}},      {"Infinity", {}},    {"nan", {}},
      {"NaN", {}},       {"1e999", {}},   {"-1e999", {}},    {"abc", {}},         {"-30dB", {}},
      {" -30", {}},      {"-30 ", {}},    {"", {}},          {"+", {}},           {"+-1", {}},
      {"0x10", {}},      {"1,5", {}},
  };
  // Exact equality is intended: the parser must give the same float as the compiler does for the
  // literal.
  for (const auto& [text, value] : cases) EXPECT_EQ(parseFiniteFloat(text), value) << "'" << text << "'";
}

}  // namespace
}  // namespace zx4
