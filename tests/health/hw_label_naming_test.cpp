/*
 * Tables of inputs and expected texts for the functions that name hardware channels.
 * buildDisplayName() chooses between prefix and number, the channel's own name, and a shortened
 * device name followed by the channel's number. shortenDeviceName() supplies that short form, and
 * isDecimalInteger() is tested for what counts as a number.
 */
#include "devices/hw_label_naming.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zx4 {
namespace {

using HWLabelNaming::buildDisplayName;
using HWLabelNaming::shortenDeviceName;

// `name` becomes the suffix of the test's name, so it must be unique in its table and made of
// letters, digits or underscores.
struct NameCase {
  const char* name;
  std::optional<std::string> channelName;
  std::optional<std::string> deviceName;
  // Counts from zero, while the fallback text counts from one: index 3 gives "Out 4".
  std::uint32_t index;
  const char* prefix;
  std::string expected;
};

class DisplayName : public testing::TestWithParam<NameCase> {};

TEST_P(DisplayName, FollowsTheNamingRules) {
  const NameCase& c = GetParam();
  EXPECT_EQ(buildDisplayName(c.channelName, c.deviceName, c.index, c.prefix), c.expected);
}

// A numeric channel name gets the short device name in front: "7" on "USB Desk" gives "Desk 7".
// One past the largest 64-bit integer is no longer a number and stays as it is. "USB " would
// shorten to nothing, so it is kept whole, and its blank plus the separator make two. Seventeen
// characters become the first 14 and "..", sixteen stay.
INSTANTIATE_TEST_SUITE_P(
    Table, DisplayName,
    testing::Values(
        NameCase{"unnamedInput", std::nullopt, "Desk", 0, "In", "In 1"},
        NameCase{"emptyOutput", "", "Desk", 3, "Out", "Out 4"},
        NameCase{"ownName", "Kick In", "USB Desk", 0, "In", "Kick In"},
        NameCase{"slash", "L/R", "USB Desk", 0, "In", "L/R"},
        NameCase{"numberWithoutDevice", "7", std::nullopt, 6, "In", "7"},
        NameCase{"numberAfterPrefix", "7", "USB Desk", 6, "In", "Desk 7"},
        NameCase{"signedNumber", "+12", "Speakers Room", 0, "Out", "Room +12"},
        NameCase{"negativeNumber", "-3", "Built-in Mic", 0, "In", "Mic -3"},
        NameCase{"numberWithBlank", "1 ", "USB Desk", 0, "In", "1 "},
        NameCase{"signOnly", "+", "USB Desk", 0, "In", "+"},
        NameCase{"overflowing", "9223372036854775808", "USB Desk", 0, "In",
                 "9223372036854775808"},
        NameCase{"smallestInteger", "-9223372036854775808", "USB Desk", 0, "In",
                 "Desk -9223372036854775808"},
        NameCase{"prefixIsTheWholeName", "2", "USB ", 1, "In", "USB  2"},
        NameCase{"seventeenCharacters", "1", "Seventeen chars!!", 0, "In", "Seventeen char.. 1"},
        NameCase{"sixteenCharacters", "1", "Sixteen chars!!!", 0, "In", "Sixteen chars!!! 1"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ShortCase {
  const char* name;
  std::string deviceName;
  std::string expected;
};

class ShortDeviceName : public testing::TestWithParam<ShortCase> {};

TEST_P(ShortDeviceName, DropsTheFirstPrefixThatLeavesSomethingOrTruncates) {
  EXPECT_EQ(shortenDeviceName(GetParam().deviceName), GetParam().expected);
}

// Only one prefix is dropped, and what remains is not truncated, even at 26 characters. Length
// counts visible characters: 16 letters each followed by a combining accent fit the limit
// unchanged. Bytes that are not valid UTF-8 count one each, so "Studio", two such bytes and "
// Inter" make up the 14 that are kept.
INSTANTIATE_TEST_SUITE_P(
    Table, ShortDeviceName,
    testing::Values(
        ShortCase{"haut", "Haut-parleurs MacBook Pro", "MacBook Pro"},
        ShortCase{"usbLongRest", "USB Audio Interface Number Two", "Audio Interface Number Two"},
        ShortCase{"accentedPrefix", "Entr\u00E9e ligne", "ligne"},
        ShortCase{"decomposedPrefix", "Entre\u0301e ligne", "ligne"},
        ShortCase{"firstListedPrefixWins", "Input Output", "Output"},
        ShortCase{"prefixOnly", "Output ", "Output "},
        ShortCase{"caseMatters", "usb Desk", "usb Desk"},
        ShortCase{"accentsCountOnce", "Caf\u00E9 caf\u00E9 caf\u00E9 caf\u00E9",
                  "Caf\u00E9 caf\u00E9 caf\u00E9.."},
        ShortCase{"combiningCountsOnce", "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"
                                         "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301",
                  "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"
                  "e\u0301e\u0301e\u0301e\u0301e\u0301"},
        ShortCase{"invalidBytes", std::string("Studio\xFF\xFE Interface X1"),
                  std::string("Studio\xFF\xFE Inter..")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HWLabelNaming, DecimalIntegers) {
  // One sign and leading zeros are allowed, up to the largest signed 64-bit value.
  for (const char* yes : {"0", "42", "+7", "-7", "007", "9223372036854775807"}) {
    EXPECT_TRUE(HWLabelNaming::isDecimalInteger(yes)) << yes;
  }
  // Blanks, a second sign, non-ASCII digits and a value one past the 64-bit range are all refused.
  for (const char* no : {"", "-", "+-1", "1.0", " 1", "1a", "\u0661", "9223372036854775808"}) {
    EXPECT_FALSE(HWLabelNaming::isDecimalInteger(no)) << no;
  }
}

}  // namespace
}  // namespace zx4
