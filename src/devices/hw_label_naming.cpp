/*
 * Turns what a device reports about one channel into the text a label shows. buildDisplayName uses
 * isDecimalInteger to tell a bare channel number from a real name, and calls shortenDeviceName
 * when the number needs the device in front of it. The functions share no state. Device names are
 * split into user-perceived characters first, so neither the prefix match nor the cut can split an
 * accented letter.
 */
#include "devices/hw_label_naming.hpp"

#include <array>
#include <charconv>
#include <vector>

#include "common/text/unicode_text.hpp"

namespace zx4::HWLabelNaming {
namespace {

// The two limits belong together: 14 kept characters plus the two dots make 16, so a cut name is
// no longer than the longest uncut one.
constexpr std::size_t kLongestWholeName = 16;
constexpr std::size_t kKeptCharacters = 14;

constexpr std::array<std::string_view, 10> kDevicePrefixes{
    "Haut-parleurs ", "Speakers ", "Microphone ", "Built-in ", "External ",
    "USB ",           "Entr\u00E9e ", "Sortie ", "Input ", "Output "};

// The characters after `prefix`, or none when `name` does not begin with it;
// characters match when they are canonically equivalent.
std::optional<std::size_t> afterPrefix(const std::vector<std::string_view>& name,
                                       const std::vector<std::string_view>& prefix) {
  if (prefix.size() > name.size()) return std::nullopt;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (!UnicodeText::canonicallyEqual(name[i], prefix[i])) return std::nullopt;
  }
  return prefix.size();
}

}  // namespace

bool isDecimalInteger(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  // The sign goes with the digits for the range check: "-9223372036854775808"
  // fits, "9223372036854775808" does not.
  const std::string_view signedDigits = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  const auto [end, error] =
      std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
  // Digits that overflow 64 bits come back from from_chars as an error, so a very long number
  // counts as a name.
  return error == std::errc() && end == signedDigits.data() + signedDigits.size();
}

std::string shortenDeviceName(std::string_view deviceName) {
  const std::vector<std::string_view> name = UnicodeText::characters(deviceName);
  for (const std::string_view prefix : kDevicePrefixes) {
    const auto rest = afterPrefix(name, UnicodeText::characters(prefix));
    // A name that is only the prefix, such as "Speakers ", would leave nothing, so the search
    // moves on.
    if (!rest || *rest == name.size()) continue;
    std::string shortened;
    for (std::size_t i = *rest; i < name.size(); ++i) shortened += name[i];
    return shortened;
  }
  if (name.size() <= kLongestWholeName) return std::string(deviceName);
  std::string shortened;
  for (std::size_t i = 0; i < kKeptCharacters; ++i) shortened += name[i];
  return shortened + "..";
}

std::string buildDisplayName(const std::optional<std::string>& channelName,
                             const std::optional<std::string>& deviceName, std::uint32_t index,
                             std::string_view prefix) {
  if (!channelName || channelName->empty()) {
    // Widened to 64 bits before adding 1, so the highest index gives 4294967296 and does not wrap
    // to 0.
    return std::string(prefix) + " " + std::to_string(std::uint64_t{index} + 1);
  }
  // Channel "3" of "USB Audio" becomes "Audio 3", while "Mic 3" stays as it is.
  if (!isDecimalInteger(*channelName) || !deviceName) return *channelName;
  return shortenDeviceName(*deviceName) + " " + *channelName;
}

}  // namespace zx4::HWLabelNaming
