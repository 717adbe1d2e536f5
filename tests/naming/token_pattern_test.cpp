/*
 * Checks the two halves of TokenPattern: cutting a text into literals and token names, and
 * rendering it with a substitution function. Tables of examples drive both halves, with sample
 * supplying the values for rendering. A last test records the calls to the substitution, since
 * their number and order are part of the contract.
 */
#include "naming/token_pattern.hpp"

#include <gtest/gtest.h>

#include <map>

#include "naming_test_support.hpp"

namespace zx4 {
namespace {

// Literals surround the names, so there is one more literal than there are names. An empty string
// stands where a token touches the edge of the text.
struct CutCase {
  std::string text;
  std::vector<std::string> literals;
  std::vector<std::string> names;
};

// GoogleTest finds PrintTo through the namespace of its argument, so it must stay in the same
// namespace as CutCase.
void PrintTo(const CutCase& c, std::ostream* os) { *os << testing::printable(c.text); }

class TokenPatternCutting : public ::testing::TestWithParam<CutCase> {};

TEST_P(TokenPatternCutting, CutsLiteralsAndNames) {
  const auto& [text, literals, names] = GetParam();
  const TokenPattern pattern(text);
  EXPECT_EQ(pattern.literals(), literals);
  EXPECT_EQ(pattern.names(), names);
}

// A token runs from an opening brace to the next closing one, and a second opening brace inside it
// belongs to the name: "{a{b}c}" gives the name "a{b" and leaves "c}" as a literal. A brace that
// is never closed stays literal.
INSTANTIATE_TEST_SUITE_P(
    Examples, TokenPatternCutting,
    ::testing::Values(CutCase{"{location}-{date}-{time}.{ext}",
                              {"", "-", "-", ".", ""},
                              {"location", "date", "time", "ext"}},
                      CutCase{"abc", {"abc"}, {}}, CutCase{"", {""}, {}},
                      CutCase{"a{b", {"a{b"}, {}}, CutCase{"a}b{c}", {"a}b", ""}, {"c"}},
                      CutCase{"{}", {"", ""}, {""}}, CutCase{"{a{b}c}", {"", "c}"}, {"a{b"}},
                      CutCase{"x{{y}}", {"x", "}"}, {"{y"}},
                      // A brace carrying a combining mark is another character.
                      CutCase{"{a}\u0301}", {"", ""}, {"a}\u0301"}}));

// a → A, c → C, b → empty, u unknown; s → a single space; d → "-A-".
std::optional<std::string> sample(const std::string& name) {
  static const std::map<std::string, std::string> values{
      {"a", "A"}, {"c", "C"}, {"b", ""}, {"s", " "}, {"d", "-A-"}};
  const auto found = values.find(name);
  // No value differs from an empty one: {u} stays in the result as written, while {b} vanishes
  // along with a separator beside it.
  if (found == values.end()) return std::nullopt;
  return found->second;
}

struct RenderCase {
  std::string pattern;
  std::string result;
};

void PrintTo(const RenderCase& c, std::ostream* os) { *os << testing::printable(c.pattern); }

class TokenPatternRendering : public ::testing::TestWithParam<RenderCase> {};

TEST_P(TokenPatternRendering, DropsSeparatorsBesideEmptyValues) {
  EXPECT_EQ(TokenPattern(GetParam().pattern).render(sample), GetParam().result);
}

// An empty value between two texts leaves one separator run, so "x-{b}-y" gives "x-y". At either
// end its run goes entirely: "{a}._-{b}" gives "A". In "x{b}+-y" the hyphen stays, because the
// plus sign stands between it and the token.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, TokenPatternRendering,
    ::testing::Values(RenderCase{"{a}-{b}-{c}", "A-C"}, RenderCase{"{a}-{b}", "A"},
                      RenderCase{"{b}-{a}", "A"}, RenderCase{"{b}-x-{a}", "x-A"},
                      RenderCase{"{a}-x-{b}", "A-x"}, RenderCase{"{a}._-{b}", "A"},
                      RenderCase{"x-{b}-y", "x-y"}, RenderCase{"x{b}+-y", "x+-y"},
                      RenderCase{"{b}{b}_{a}", "A"}, RenderCase{"{b}-{b}", ""},
                      RenderCase{"-{b}-{a}", "-A"}, RenderCase{"{u}-{b}", "{u}"},
                      RenderCase{"{b}-{u}", "{u}"}, RenderCase{"{u}{b}-y", "{u}-y"},
                      RenderCase{"abc", "abc"}, RenderCase{"{a} {b}", "A"}));

INSTANTIATE_TEST_SUITE_P(EdgeCases, TokenPatternRendering,
                         ::testing::Values(RenderCase{"x{b}y", "xy"},  // no separator beside it
                                           RenderCase{"{a}-{s}-{c}",
                                                      "A- -C"},  // a space value is not empty
                                           RenderCase{"{a}+{b}", "A+"}, RenderCase{"{a}/{b}", "A/"},
                                           RenderCase{"{a},{b}", "A,"},
                                           RenderCase{"{d}-{b}", "-A-"},  // values are never edited
                                           // A hyphen carrying a combining mark is no separator.
                                           RenderCase{"{a}-\u0301{b}", "A-\u0301"},
                                           RenderCase{"{a}-\u00e9{b}", "A-\u00e9"}));

TEST(TokenPattern, CallsTheSubstitutionOncePerTokenInOrder) {
  std::vector<std::string> calls;
  const auto recording = [&](const std::string& name) -> std::optional<std::string> {
    calls.push_back(name);
    return name;
  };
  // The name x is asked for twice, with no reuse of the first answer, and {} passes an empty name.
  // Its empty value drops one hyphen, hence "x-x".
  EXPECT_EQ(TokenPattern("{x}-{}-{x}").render(recording), "x-x");
  EXPECT_EQ(calls, (std::vector<std::string>{"x", "", "x"}));

  calls.clear();
  EXPECT_EQ(TokenPattern("").render(recording), "");
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace zx4
