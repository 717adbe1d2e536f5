/*
 * Checks text helpers that work on user-perceived characters rather than bytes or code points.
 * Splitting, comparing, upper-casing and searching must agree on this, and invalid UTF-8 bytes
 * must pass through unchanged.
 */
#include "naming/unicode_text.hpp"

#include <gtest/gtest.h>

namespace zx4 {
namespace {

TEST(UnicodeText, WalksUserPerceivedCharacters) {
  EXPECT_EQ(unicode::characters("a-\u0301b"), (std::vector<std::string_view>{"a", "-\u0301", "b"}));
  // A family emoji joined by zero-width joiners is one character.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  EXPECT_EQ(unicode::characters(family + "-").size(), 2u);
  // Stray bytes stay, one character each.
  EXPECT_EQ(unicode::characters("a\xff\xfe"), (std::vector<std::string_view>{"a", "\xff", "\xfe"}));
  EXPECT_TRUE(unicode::characters("").empty());
}

TEST(UnicodeText, ComparesCanonicalForms) {
  EXPECT_TRUE(unicode::canonicallyEqual("Caf\u00e9", "Cafe\u0301"));
  EXPECT_FALSE(unicode::canonicallyEqual("Cafe", "Caf\u00e9"));
  EXPECT_FALSE(unicode::canonicallyEqual("studio", "Studio"));
  EXPECT_EQ(unicode::canonical("\xff"), "\xff");
}

TEST(UnicodeText, UpperCasesWithoutALocale) {
  EXPECT_EQ(unicode::upperCased("fr"), "FR");
  EXPECT_EQ(unicode::upperCased("tr-i\u00e9"), "TR-I\u00c9");
  // The literal is split because a hex escape takes in all hex digits that follow, and "a" is one.
  EXPECT_EQ(unicode::upperCased("\xff"
                                "a"),
            "\xff"
            "A");
}

TEST(UnicodeText, SearchesAndReplacesWholeCharacters) {
  EXPECT_TRUE(unicode::containsText("x{ext}", "{ext}"));
  // The accent joins the closing brace into another character, so the searched text no longer ends
  // on a character boundary.
  EXPECT_FALSE(unicode::containsText("x{ext}\u0301", "{ext}"));
  EXPECT_EQ(unicode::replacingText("{site}-{site}", "{site}", "{location}"),
            "{location}-{location}");
  EXPECT_EQ(unicode::replacingText("{Site}", "{site}", "{location}"), "{Site}");
}

}  // namespace
}  // namespace zx4
