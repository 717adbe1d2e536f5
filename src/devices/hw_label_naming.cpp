#include "devices/hw_label_naming.hpp"

#include <utf8proc.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <vector>

namespace zx4::HWLabelNaming {
namespace {

constexpr std::size_t kLongestWholeName = 16;
constexpr std::size_t kKeptCharacters = 14;

constexpr std::array<std::string_view, 10> kDevicePrefixes{
    "Haut-parleurs ", "Speakers ", "Microphone ", "Built-in ", "External ",
    "USB ",           "Entr\u00E9e ", "Sortie ", "Input ", "Output "};

// The grapheme clusters of `text`; a byte that is not valid UTF-8 is a
// character of its own.
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> result;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto length = static_cast<utf8proc_ssize_t>(text.size());
  utf8proc_ssize_t clusterStart = 0;
  utf8proc_ssize_t position = 0;
  utf8proc_int32_t previous = -1;
  utf8proc_int32_t breakState = 0;
  while (position < length) {
    utf8proc_int32_t codepoint = 0;
    utf8proc_ssize_t size = utf8proc_iterate(bytes + position, length - position, &codepoint);
    if (size < 1) {
      size = 1;
      codepoint = -1;
    }
    const bool breaks = previous < 0 || codepoint < 0 ||
                        utf8proc_grapheme_break_stateful(previous, codepoint, &breakState);
    if (breaks && position > clusterStart) {
      result.push_back(text.substr(static_cast<std::size_t>(clusterStart),
                                   static_cast<std::size_t>(position - clusterStart)));
      clusterStart = position;
    }
    if (codepoint < 0) breakState = 0;
    previous = codepoint;
    position += size;
  }
  if (position > clusterStart) {
    result.push_back(text.substr(static_cast<std::size_t>(clusterStart)));
  }
  return result;
}

// Characters compare equal when they are canonically equivalent.
std::string canonical(std::string_view character) {
  const std::string copy(character);
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> composed(
      utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(copy.c_str())), &std::free);
  if (!composed) return copy;
  return reinterpret_cast<const char*>(composed.get());
}

bool sameCharacter(std::string_view a, std::string_view b) {
  return a == b || canonical(a) == canonical(b);
}

// The characters after `prefix`, or none when `name` does not begin with it.
std::optional<std::size_t> afterPrefix(const std::vector<std::string_view>& name,
                                       const std::vector<std::string_view>& prefix) {
  if (prefix.size() > name.size()) return std::nullopt;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (!sameCharacter(name[i], prefix[i])) return std::nullopt;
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
  return error == std::errc() && end == signedDigits.data() + signedDigits.size();
}

std::string shortenDeviceName(std::string_view deviceName) {
  const std::vector<std::string_view> name = characters(deviceName);
  for (const std::string_view prefix : kDevicePrefixes) {
    const auto rest = afterPrefix(name, characters(prefix));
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
    return std::string(prefix) + " " + std::to_string(std::uint64_t{index} + 1);
  }
  if (!isDecimalInteger(*channelName) || !deviceName) return *channelName;
  return shortenDeviceName(*deviceName) + " " + *channelName;
}

}  // namespace zx4::HWLabelNaming
