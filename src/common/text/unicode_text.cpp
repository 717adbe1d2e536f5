/*
 * Splits, trims, normalises, searches and scans UTF-8 text with the help of utf8proc, stepping
 * over malformed bytes instead of failing. Walks over code points go through decodeFront, which
 * reports a length of at least one byte, so the loops end on broken input too. Comparison and
 * folding run the whole text through mapped, while search and replacement split both texts with
 * characters and compare cluster by cluster. The control character scan works on raw bytes without
 * decoding. No state is kept between calls.
 */
#include "common/text/unicode_text.hpp"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace zx4::UnicodeText {
namespace {

const utf8proc_uint8_t* bytes(std::string_view text) {
  return reinterpret_cast<const utf8proc_uint8_t*>(text.data());
}

// Decodes the code point at the front of `text`; an invalid sequence counts
// as one byte with no code point (-1).
std::pair<utf8proc_int32_t, std::size_t> decodeFront(std::string_view text) {
  utf8proc_int32_t codePoint = -1;
  const auto length =
      utf8proc_iterate(bytes(text), static_cast<utf8proc_ssize_t>(text.size()), &codePoint);
  // Counting a malformed front as one byte lets the callers move on, and -1 keeps it apart from
  // every real code point, U+0000 included.
  if (length <= 0) return {-1, 1};
  return {codePoint, static_cast<std::size_t>(length)};
}

bool isWhiteSpace(utf8proc_int32_t codePoint) {
  if (codePoint < 0) return false;
  // Tab to carriage return and U+0085 belong to the control category, not to a separator one, so
  // the category test below would miss them.
  if ((codePoint >= 0x09 && codePoint <= 0x0D) || codePoint == 0x85) return true;
  const auto category = utf8proc_category(codePoint);
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

// Start of the code point that ends just before `end`.
std::size_t previousStart(std::string_view text, std::size_t end) {
  // `end` must be above 0, or the subtraction wraps round. Continuation bytes (10xxxxxx) are
  // passed over: for "aé" with `end` 3, start goes from 2 to 1.
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

// `text` through utf8proc_map with `options`; unchanged when it is not valid
// UTF-8.
std::string mapped(std::string_view text, int options) {
  utf8proc_uint8_t* result = nullptr;
  const auto length = utf8proc_map(bytes(text), static_cast<utf8proc_ssize_t>(text.size()),
                                   &result, static_cast<utf8proc_option_t>(options));
  if (length < 0) return std::string(text);
  // utf8proc_map allocates its result with malloc, so it has to go back through free; the owner
  // does that even when building the string throws.
  const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(result, &std::free);
  return std::string(reinterpret_cast<const char*>(result), static_cast<std::size_t>(length));
}

// Returns an index in clusters, not bytes. Clusters are compared byte for byte, so a composed "é"
// does not match "e" followed by a combining accent.
std::size_t findCharacters(const std::vector<std::string_view>& text,
                           const std::vector<std::string_view>& needle, std::size_t from) {
  if (needle.empty() || needle.size() > text.size()) return std::string_view::npos;
  for (std::size_t start = from; start + needle.size() <= text.size(); ++start) {
    bool matches = true;
    for (std::size_t k = 0; k < needle.size() && matches; ++k) {
      matches = text[start + k] == needle[k];
    }
    if (matches) return start;
  }
  return std::string_view::npos;
}

// The marks U+200E and U+200F are written E2 80 8E and E2 80 8F, the line
// and paragraph separators U+2028 and U+2029 E2 80 A8 and E2 80 A9 (next to
// U+202A to U+202E, E2 80 AA to E2 80 AE), U+2066 to U+2069 E2 81 A6 to
// E2 81 A9.
bool isBidirectionalControlOrSeparator(std::string_view text, std::size_t index) {
  // The bounds test comes first because the two bytes after `index` are read below.
  if (index + 2 >= text.size() || static_cast<unsigned char>(text[index]) != 0xE2) return false;
  const auto second = static_cast<unsigned char>(text[index + 1]);
  const auto third = static_cast<unsigned char>(text[index + 2]);
  if (second == 0x80) return third == 0x8E || third == 0x8F || (third >= 0xA8 && third <= 0xAE);
  return second == 0x81 && third >= 0xA6 && third <= 0xA9;
}

}  // namespace

// A cluster is pushed when the next one begins, which is why the last is added after the loop. "e"
// followed by U+0301 comes out as one view of three bytes.
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> result;
  utf8proc_int32_t state = 0;
  utf8proc_int32_t previous = -1;
  std::size_t clusterStart = 0;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const auto [codePoint, length] = decodeFront(text.substr(offset));
    // A -1 on either side forces a break, so utf8proc is asked only about valid code points. The
    // first character breaks too, and the offset test below keeps that from pushing an empty
    // cluster.
    const bool breaks = previous < 0 || codePoint < 0 ||
                        utf8proc_grapheme_break_stateful(previous, codePoint, &state);
    if (breaks && offset > clusterStart) {
      result.push_back(text.substr(clusterStart, offset - clusterStart));
      clusterStart = offset;
    }
    // A stray byte ends whatever sequence the break rules were following.
    if (codePoint < 0) state = 0;
    previous = codePoint;
    offset += length;
  }
  if (offset > clusterStart) result.push_back(text.substr(clusterStart));
  return result;
}

std::string trimmed(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [codePoint, length] = decodeFront(text.substr(begin));
    if (!isWhiteSpace(codePoint)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previousStart(text, end);
    const auto [codePoint, length] = decodeFront(text.substr(start));
    // The lengths differ when stray continuation bytes follow the character: for a space and then
    // byte 80, start lands on the space, length is 1 and end - start is 2, so both bytes stay.
    if (length != end - start || !isWhiteSpace(codePoint)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string composed(std::string_view text) {
  return mapped(text, UTF8PROC_STABLE | UTF8PROC_COMPOSE);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  return a == b || composed(a) == composed(b);
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return caseFolded(a) == caseFolded(b);
}

std::string caseFolded(std::string_view text) {
  return mapped(text, UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD);
}

std::string upperCased(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  std::size_t offset = 0;
  while (offset < text.size()) {
    const auto [codePoint, length] = decodeFront(text.substr(offset));
    if (codePoint < 0) {
      result.append(text.substr(offset, length));
    } else {
      // Four bytes hold the longest UTF-8 form of a code point.
      utf8proc_uint8_t encoded[4];
      const auto size = utf8proc_encode_char(utf8proc_toupper(codePoint), encoded);
      result.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(size));
    }
    offset += length;
  }
  return result;
}

bool containsText(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  // A byte search rules out most texts without splitting them.
  if (text.find(needle) == std::string_view::npos) return false;
  // The byte hit may lie inside a cluster: "e" is among the bytes of "e" plus U+0301 but is no
  // whole character there, so the answer is false.
  return findCharacters(characters(text), characters(needle), 0) != std::string_view::npos;
}

// The search goes on behind each match and does not look into the replacement: "aa" replaced by
// "b" in "aaa" gives "ba".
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
    index = found + wanted.size();
  }
  return result;
}

// `index` must be below text.size(), since the first byte is read without a test.
std::size_t controlCharacterLength(std::string_view text, std::size_t index) {
  const auto byte = static_cast<unsigned char>(text[index]);
  if (byte < 0x20 || byte == 0x7F) return 1;
  // U+0080 to U+009F are written C2 80 to C2 9F; the Arabic letter mark
  // U+061C, D8 9C.
  if ((byte == 0xC2 || byte == 0xD8) && index + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[index + 1]);
    if (byte == 0xC2 ? next >= 0x80 && next <= 0x9F : next == 0x9C) return 2;
  }
  if (isBidirectionalControlOrSeparator(text, index)) return 3;
  return 0;
}

// Stepping by bytes is enough: in valid UTF-8 the first bytes tested for (below 20, 7F, C2, D8,
// E2) are never continuation bytes, so nothing matches from the middle of a character.
bool hasControlCharacter(std::string_view text) {
  for (std::size_t index = 0; index < text.size(); ++index) {
    if (controlCharacterLength(text, index) != 0) return true;
  }
  return false;
}

}  // namespace zx4::UnicodeText
