/*
 * Checks text operations that work on user-perceived characters and canonical Unicode forms
 * instead of bytes. Comparison, trimming, case mapping, search and the control character test are
 * each tried on composed and decomposed letters, on malformed UTF-8, or on characters at the edge
 * of a range. Malformed bytes are kept as they are, not replaced or refused.
 */
#include "common/text/unicode_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zx4 {
namespace {

TEST(UnicodeText, WalksUserPerceivedCharacters) {
  // The combining acute U+0301 belongs to the hyphen before it, so code that splits at hyphens
  // does not see a bare one here.
  EXPECT_EQ(UnicodeText::characters("a-\u0301b"),
            (std::vector<std::string_view>{"a", "-\u0301", "b"}));
  // A family emoji joined by zero-width joiners is one character.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  EXPECT_EQ(UnicodeText::characters(family + "-").size(), 2u);
  // Stray bytes stay, one character each.
  EXPECT_EQ(UnicodeText::characters("a\xff\xfe"),
            (std::vector<std::string_view>{"a", "\xff", "\xfe"}));
  EXPECT_TRUE(UnicodeText::characters("").empty());
}

TEST(UnicodeText, ComparesCanonicalForms) {
  // U+00E9 and e followed by U+0301 are the same letter in two spellings; their bytes differ.
  EXPECT_TRUE(UnicodeText::canonicallyEqual("Caf\u00e9", "Cafe\u0301"));
  EXPECT_FALSE(UnicodeText::canonicallyEqual("Cafe", "Caf\u00e9"));
  EXPECT_FALSE(UnicodeText::canonicallyEqual("studio", "Studio"));
  EXPECT_EQ(UnicodeText::composed("Cafe\u0301"), "Caf\u00e9");
  EXPECT_EQ(UnicodeText::composed("\xff"), "\xff");
}

TEST(UnicodeText, ComparesIgnoringCase) {
  EXPECT_TRUE(UnicodeText::equalIgnoringCase("STUDIO", "studio"));
  EXPECT_TRUE(UnicodeText::equalIgnoringCase("CAF\u00c9", "cafe\u0301"));
  // Case folding turns the sharp s into "ss", so texts of different lengths can be equal and a
  // length check up front would be wrong.
  EXPECT_TRUE(UnicodeText::equalIgnoringCase("Stra\u00dfe", "STRASSE"));
  EXPECT_FALSE(UnicodeText::equalIgnoringCase("Studio", "Studios"));
  // Two different stray bytes stay different; turning both into U+FFFD first would make them
  // equal.
  EXPECT_FALSE(UnicodeText::equalIgnoringCase("\xff", "\xfe"));
}

TEST(UnicodeText, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"", ""},
      {" \t\r\n ", ""},
      {"  Studio A \n", "Studio A"},
      {"\u00a0\u3000Booth\u2028\u0085", "Booth"},  // no-break, ideographic, line separator, NEL
      {"\xff Studio \xfe", "\xff Studio \xfe"},    // stray bytes are kept, and stop the trim
      {" \u200bZero", "\u200bZero"},               // a zero-width space is not white space
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(UnicodeText::trimmed(text), expected) << text;
  }
}

TEST(UnicodeText, UpperCasesWithoutALocale) {
  EXPECT_EQ(UnicodeText::upperCased("fr"), "FR");
  EXPECT_EQ(UnicodeText::upperCased("tr-i\u00e9"), "TR-I\u00c9");
  // The literals are split because a hex escape takes in every hex digit that follows, and "a" is
  // one.
  EXPECT_EQ(UnicodeText::upperCased("\xff"
                                    "a"),
            "\xff"
            "A");
}

TEST(UnicodeText, SearchesAndReplacesWholeCharacters) {
  EXPECT_TRUE(UnicodeText::containsText("x{ext}", "{ext}"));
  // The accent joins the closing brace into one character, so the last character of the search
  // text is not found, though its bytes are there.
  EXPECT_FALSE(UnicodeText::containsText("x{ext}\u0301", "{ext}"));
  // Both occurrences are replaced, and the search heeds case, as the next check shows.
  EXPECT_EQ(UnicodeText::replacingText("{site}-{site}", "{site}", "{location}"),
            "{location}-{location}");
  EXPECT_EQ(UnicodeText::replacingText("{Site}", "{site}", "{location}"), "{Site}");
}

TEST(UnicodeText, FindsControlCharacters) {
  // Covers the C0 controls, DEL and the C1 range U+0080 to U+009F. A lone lead byte such as C2 is
  // not a control, but U+0080 after a complete letter is. The negative cases sit just outside the
  // ranges: U+2027 and U+202F around U+2028 to U+202E, U+2065 and U+206A around the isolates,
  // U+061B and U+061D around U+061C.
  const std::vector<std::pair<std::string, bool>> cases{
      {"~/plain name/caf\xC3\xA9", false}, {std::string("~/a\0b", 5), true}, {"~/a\nb", true},
      {"~/a\tb", true},                     {"~/a\x7F", true},               {"~/a\x1F" "b", true},
      {"\x1B[31m", true},                   {"next\u0085line", true},        {"csi\u009B", true},
      {"\u00A0no-break", false},            {"stray\xC2", false},            {"\u00E9\u0080", true},
      // Bidirectional marks, embeddings, overrides and isolates, the line and
      // paragraph separators, and their neighbours.
      {"a\u202Ab", true},                   {"\u202Evil", true},              {"x\u2066y\u2069", true},
      {"\u2068", true},                      {"\u2027\u202F\u2065\u206A", false}, {"stray\xE2\x80", false},
      {"a\u200Eb", true},                   {"\u200F", true},                 {"\u061Cx", true},
      {"line\u2028break", true},            {"\u2029", true},                 {"\u200D\u2010\u061B\u061D", false},
      {"stray\xD8", false},
  };
  for (const auto& [text, found] : cases) EXPECT_EQ(UnicodeText::hasControlCharacter(text), found) << text;
}

}  // namespace
}  // namespace zx4
