/*
 * Tables of raw text and expected results pin down how a query string is split into fields, and
 * how numbers and booleans are then read from those fields, with a fallback or no value for text
 * that does not fit.
 */
#include "server/query_parser.hpp"

#include <gtest/gtest.h>

namespace zx4 {
namespace {

using QueryParser::Query;

TEST(QueryParser, ParsesFieldsAsTheyAreWritten) {
  struct Case {
    std::optional<std::string_view> query;
    Query expected;
  };
  // A repeated key keeps its last value, and a field without a value is dropped. Keys stay
  // undecoded, and a value whose escapes are broken or do not give UTF-8 is kept as written.
  const std::vector<Case> cases{
      {std::nullopt, {}},
      {"", {}},
      {"a=1&a=2", {{"a", "2"}}},
      {"flag&empty=&x=1", {{"x", "1"}}},
      {"k=a=b", {{"k", "a=b"}}},
      {"==k=v", {{"k", "v"}}},
      {"path=%2Fhome%2Fme", {{"path", "/home/me"}}},
      {"%6Bey=v", {{"%6Bey", "v"}}},
      {"q=a+b", {{"q", "a+b"}}},
      {"bad=%zz&short=%4", {{"bad", "%zz"}, {"short", "%4"}}},
      {"notutf8=%FF", {{"notutf8", "%FF"}}},
      {"&&a=1&&", {{"a", "1"}}},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(QueryParser::parse(row.query), row.expected) << row.query.value_or("(none)");
  }
}

TEST(QueryParser, ReadsUnsignedNumbers) {
  // 4294967295 is the largest 32-bit value; one more gives the fallback 9, which is no valid row's
  // result.
  const std::vector<std::pair<std::string, std::uint32_t>> cases{
      {"42", 42},       {"+7", 7},          {"-0", 0},  {"4294967295", 4294967295u},
      {"4294967296", 9}, {"-1", 9},         {"12ab", 9}, {"", 9},
      {" 1", 9},        {"+", 9},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(QueryParser::uint32({{"n", text}}, "n", 9), expected) << text;
  }
  EXPECT_EQ(QueryParser::uint32({}, "n", 9), 9u);
}

TEST(QueryParser, ReadsBooleanWordsInAnyCase) {
  const std::vector<std::pair<std::string, std::optional<bool>>> cases{
      {"TRUE", true}, {"1", true}, {"Yes", true}, {"false", false}, {"0", false},
      {"No", false},  {"on", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(QueryParser::boolOptional({{"b", text}}, "b"), expected) << text;
  }
  EXPECT_EQ(QueryParser::boolOptional({}, "b"), std::nullopt);
}

}  // namespace
}  // namespace zx4
