/*
 * Checks how a list of named values is appended to JSON text. Each member is written with a comma
 * in front, so the text before it must already hold a member of the same object. The static
 * assertions settle at compile time which types a field accepts, and the tests compare the whole
 * output, with its order, spacing and escapes.
 */
#include "common/json/json_fields.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zx4::json {
namespace {

// A type no writer knows does not compile into a field list.
static_assert(!std::is_constructible_v<FieldValue, std::vector<int>>);
// An optional is refused too; a missing value is given as Null or as a null const char*, and both
// are written as null.
static_assert(!std::is_constructible_v<FieldValue, std::optional<int>>);
static_assert(!std::is_constructible_v<FieldValue, std::map<std::string, int>>);
static_assert(!std::is_constructible_v<FieldValue, long double>);
// A pointer converts to bool by itself in C++, so without this refusal it could end up written as
// true.
static_assert(!std::is_constructible_v<FieldValue, void*>);
// On some platforms std::size_t is a different type from std::uint64_t, so it is checked on its
// own.
static_assert(std::is_constructible_v<FieldValue, std::size_t>);
static_assert(std::is_constructible_v<FieldValue, std::string_view>);

std::string written(const Fields& fields, MemberSpacing spacing) {
  std::string out;
  appendFields(out, fields, spacing);
  return out;
}

TEST(JSONFields, EveryValueTypeIsWritten) {
  const std::string_view view = "view \"q\"";
  const char* absent = nullptr;
  // The largest unsigned and the smallest signed 64-bit value would lose digits if they went
  // through a double, which is exact for whole numbers only up to 2^53.
  const Fields fields = {{"size", std::size_t{18446744073709551615ULL}},
                         {"frames", std::uint64_t{4294967296ULL}},
                         {"small", std::uint8_t{7}},
                         {"count", -3},
                         {"wide", std::int64_t{-9223372036854775807LL - 1}},
                         {"armed", true},
                         {"gain", -6.5},
                         {"rate", 48000.0},
                         {"level", 0.1f},
                         {"view", view},
                         {"text", std::string("a\nb")},
                         {"literal", "x"},
                         {"absent", absent},
                         {"none", Null{}}};
  // A whole double keeps its ".0", and the float 0.1f is written as 0.1, not as
  // 0.10000000149011612, its value widened to double.
  EXPECT_EQ(written(fields, MemberSpacing::compact),
            R"(,"size":18446744073709551615,"frames":4294967296,"small":7,"count":-3,)"
            R"("wide":-9223372036854775808,"armed":true,"gain":-6.5,"rate":48000.0,"level":0.1,)"
            R"("view":"view \"q\"","text":"a\nb","literal":"x","absent":null,"none":null)");
}

TEST(JSONFields, SpacingFollowsTheAnswer) {
  const Fields fields = {{"a", 1}, {"b", 2.25}};
  EXPECT_EQ(written(fields, MemberSpacing::spaced), R"(, "a": 1, "b": 2.25)");
  EXPECT_EQ(written(fields, MemberSpacing::compact), R"(,"a":1,"b":2.25)");
  // An empty list adds nothing, not even a comma.
  EXPECT_EQ(written({}, MemberSpacing::spaced), "");
}

TEST(JSONFields, NonFiniteNumbersAreNull) {
  // JSON has no number for NaN or infinity. One is given as a double and the other as a float, so
  // both types are covered.
  const Fields fields = {{"nan", std::numeric_limits<double>::quiet_NaN()},
                         {"inf", std::numeric_limits<float>::infinity()}};
  EXPECT_EQ(written(fields, MemberSpacing::compact), R"(,"nan":null,"inf":null)");
}

}  // namespace
}  // namespace zx4::json
