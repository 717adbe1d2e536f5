/*
 * Checks the low-level functions that turn strings, levels and numbers into JSON text. Tables pair
 * an input with the exact text expected, with bounds chosen where the form changes. Some functions
 * return their text while the append functions add to a string the caller holds, so several
 * results can share one buffer.
 */
#include "common/json/json_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zx4::json {
namespace {

struct EscapeCase {
  std::string input;
  std::string expected;
};

TEST(JSONText, EscapesAsTheWritersRequire) {
  // Malformed UTF-8 is replaced by U+FFFD byte by byte: the two bytes of the overlong slash give
  // two marks and the three of the surrogate give three. DEL and well-formed multibyte text pass
  // unchanged. The case with a NUL gives its length, 7, because a plain literal would end at the
  // NUL.
  const EscapeCase cases[] = {
      {"plain", "plain"},
      {"a\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"line\nbreak", "line\\nbreak"},
      {"cr\rtab\t", "cr\\rtab\\t"},
      {std::string("nul\0end", 7), "nul\\u0000end"},
      {"\x01\x1f", "\\u0001\\u001f"},
      {"\x7f", "\x7f"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"cut \xC3", "cut \xEF\xBF\xBD"},
      {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(escaped(c.input), c.expected) << c.input;
}

TEST(JSONText, DoublesUseTheShortestRoundTripForm) {
  // Whole numbers keep the ".0" form up to 2^53 = 9007199254740992; the next double, two higher,
  // switches to an exponent. At the small end 0.0001 stays plain and 1e-05 does not.
  const std::pair<double, std::string> cases[] = {
      {0.0, "0.0"},
      {1.0, "1.0"},
      {-100.0, "-100.0"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {-2.5e-07, "-2.5e-07"},
      {48000.0, "48000.0"},
      {123456.789, "123456.789"},
      {9007199254740992.0, "9007199254740992.0"},
      {9007199254740994.0, "9.007199254740994e+15"},
      {1e300, "1e+300"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(numberText(value), expected) << expected;
}

TEST(JSONText, FloatsUseTheirOwnPrecision) {
  // Widening 0.1f to double first would print 0.10000000149011612, so floats need their own
  // overload. Their switch to an exponent comes after 2^24 = 16777216.
  const std::pair<float, std::string> cases[] = {
      {0.1f, "0.1"},
      {-6.0f, "-6.0"},
      {1e-05f, "1e-05"},
      {16777216.0f, "16777216.0"},
      {16777218.0f, "1.6777218e+07"},
      {0.707f, "0.707"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(numberText(value), expected) << expected;
}

TEST(JSONText, NonFiniteNumbersNeverReachTheText) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(numberText(inf), "null");
  EXPECT_EQ(numberText(nan), "null");
  EXPECT_EQ(numberText(-std::numeric_limits<float>::infinity()), "null");

  std::string levels;
  // A level has a floor in place of null: minus infinity and NaN both become -100.0.
  appendLevel(levels, -std::numeric_limits<float>::infinity());
  levels += ',';
  appendLevel(levels, nan);
  levels += ',';
  appendLevel(levels, -3.5f);
  EXPECT_EQ(levels, "-100.0,-100.0,-3.5");
}

TEST(JSONText, IntegersAreDecimal) {
  std::string out;
  appendInteger(out, -42);
  out += ' ';
  // This is 2^64 - 1, which no signed 64-bit integer can hold.
  appendUnsigned(out, 18446744073709551615ull);
  EXPECT_EQ(out, "-42 18446744073709551615");
}

}  // namespace
}  // namespace zx4::json
