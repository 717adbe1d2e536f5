/*
 * Splits, normalises, upper-cases and searches UTF-8 text through utf8proc. The loops that decode
 * text advance by the length decodeFront returns, which is at least one byte, so they end even on
 * invalid input. Searching and replacing cut both texts into clusters with characters and compare
 * whole clusters, so a match cannot begin or end inside one.
 */
#include "naming/unicode_text.hpp"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace zx4::unicode {
namespace {

const utf8proc_uint8_t* bytes(std::string_view text) {
  return reinterpret_cast<const utf8proc_uint8_t*>(text.data());
}

// Decodes the code point at the front of `text`; an invalid sequence counts
// as one byte with no code point (-1).
std::pair<utf8proc_int32_t, std::size_t> decodeFront(std::string_view text) {
  utf8proc_int32_t codepoint = -1;
  const auto length =
      utf8proc_iterate(bytes(text), static_cast<utf8proc_ssize_t>(text.size()), &codepoint);
  if (length <= 0) return {-1, 1};
  return {codepoint, static_cast<std::size_t>(length)};
}

std::size_t findCharacters(const std::vector<std::string_view>& text,
                           const std::vector<std::string_view>& needle, std::size_t from) {
  if (needle.empty() || needle.size() > text.size()) return std::string_view::npos;
  for (std::size_t start = from; start + needle.size() <= text.size(); ++start) {
    bool matches = true;
    for (std::size_t k = 0; k < needle.size() && matches; ++k)
      matches = text[start + k] == needle[k];
    if (matches) return start;
  }
  return std::string_view::npos;
}

}  // namespace

// A cluster is closed when a break is found before the next code point, and the last one after the
// loop: "e", a combining acute and "x" give two views, of three bytes and one.
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> result;
  utf8proc_int32_t state = 0;
  utf8proc_int32_t previous = -1;
  std::size_t clusterStart = 0;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const auto [codepoint, length] = decodeFront(text.substr(offset));
    // The short circuit keeps -1 from reaching utf8proc and cuts a stray byte off from both its
    // neighbours.
    const bool breaks = offset == 0 || previous < 0 || codepoint < 0 ||
                        utf8proc_grapheme_break_stateful(previous, codepoint, &state);
    if (breaks && offset > 0) {
      result.push_back(text.substr(clusterStart, offset - clusterStart));
      clusterStart = offset;
    }
    // Break state gathered before a stray byte must not affect the clusters after it.
    if (codepoint < 0) state = 0;
    previous = codepoint;
    offset += length;
  }
  if (offset > clusterStart) result.push_back(text.substr(clusterStart));
  return result;
}

std::string canonical(std::string_view text) {
  utf8proc_uint8_t* mapped = nullptr;
  const auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
  const auto length =
      utf8proc_map(bytes(text), static_cast<utf8proc_ssize_t>(text.size()), &mapped, options);
  if (length < 0) return std::string(text);
  // utf8proc allocates the buffer with malloc, so it is released with free, once the return value
  // has been copied from it.
  const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(mapped, &std::free);
  return std::string(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(length));
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return canonical(a) == canonical(b);
}

std::string upperCased(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  std::size_t offset = 0;
  while (offset < text.size()) {
    const auto [codepoint, length] = decodeFront(text.substr(offset));
    if (codepoint < 0) {
      result.append(text.substr(offset, length));
    } else {
      // Four bytes are the longest UTF-8 encoding of one code point.
      utf8proc_uint8_t encoded[4];
      const auto size = utf8proc_encode_char(utf8proc_toupper(codepoint), encoded);
      result.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(size));
    }
    offset += length;
  }
  return result;
}

bool containsText(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  // Equal clusters have equal bytes, so a failed byte search settles the answer without any
  // splitting. A hit does not: "e" occurs in the bytes of "e" plus a combining acute, yet not as a
  // whole character.
  if (text.find(needle) == std::string_view::npos) return false;
  return findCharacters(characters(text), characters(needle), 0) != std::string_view::npos;
}

std::string replacingText(std::string_view text, std::string_view needle,
                          std::string_view replacement) {
  if (needle.empty() || text.find(needle) == std::string_view::npos) return std::string(text);
  const auto haystack = characters(text);
  const auto wanted = characters(needle);
  std::string result;
  std::size_t index = 0;
  while (index < haystack.size()) {
    const auto found = findCharacters(haystack, wanted, index);
    const auto stop = found == std::string_view::npos ? haystack.size() : found;
    for (; index < stop; ++index) result.append(haystack[index]);
    if (found == std::string_view::npos) break;
    result.append(replacement);
    // The search goes on after the match and never looks into the replacement: replacing "aa" by
    // "b" turns "aaa" into "ba".
    index = found + wanted.size();
  }
  return result;
}

}  // namespace zx4::unicode
