/*
 * Trims and compares text by code point rather than by byte. Trimming decodes from both ends and
 * stops at the first code point that is not white space or does not decode. The comparisons bring
 * both sides to one normal form through utf8proc and then compare bytes, so text that cannot be
 * mapped is compared as it stands.
 */
#include "settings/unicode_text.hpp"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace zx4::UnicodeText {
namespace {

// Tab to carriage return and U+0085 have the control category, so they are tested by value. The
// separator categories cover the rest, such as U+00A0 and U+2028; a zero-width space (U+200B) is a
// format character and stays.
bool isWhiteSpace(utf8proc_int32_t codePoint) {
  if ((codePoint >= 0x09 && codePoint <= 0x0D) || codePoint == 0x85) return true;
  const auto category = utf8proc_category(codePoint);
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

// Length of the code point starting at `offset`, or 0 when it is not valid
// UTF-8; its value in `codePoint`.
std::size_t codePointAt(std::string_view text, std::size_t offset, utf8proc_int32_t& codePoint) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + offset);
  const auto length = utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - offset), &codePoint);
  return length > 0 ? static_cast<std::size_t>(length) : 0;
}

// Start of the code point that ends just before `end`.
std::size_t previousStart(std::string_view text, std::size_t end) {
  // Needs `end` above 0. Continuation bytes have the form 10xxxxxx, so the loop steps back over
  // them to a lead byte: for C2 A0 it goes from A0 to C2.
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

std::string mapped(std::string_view text, int options) {
  utf8proc_uint8_t* result = nullptr;
  const auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                   static_cast<utf8proc_ssize_t>(text.size()), &result,
                                   static_cast<utf8proc_option_t>(options));
  // On an error utf8proc leaves no buffer behind, so there is nothing to free here.
  if (length < 0) return std::string(text);
  // utf8proc allocates the result with malloc, hence free as the deleter.
  const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(result, &std::free);
  return std::string(reinterpret_cast<const char*>(result), static_cast<std::size_t>(length));
}

}  // namespace

std::string trimmed(std::string_view text) {
  std::size_t begin = 0;
  utf8proc_int32_t codePoint = 0;
  while (begin < text.size()) {
    const std::size_t length = codePointAt(text, begin, codePoint);
    if (length == 0 || !isWhiteSpace(codePoint)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previousStart(text, end);
    // The decoded length must reach exactly to `end`; stray continuation bytes after a space would
    // otherwise be cut off with it.
    if (codePointAt(text, start, codePoint) != end - start || !isWhiteSpace(codePoint)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string composed(std::string_view text) { return mapped(text, UTF8PROC_STABLE | UTF8PROC_COMPOSE); }

bool canonicallyEqual(std::string_view a, std::string_view b) { return a == b || composed(a) == composed(b); }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  constexpr int kFolded = UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD;
  // Folding can change the length: "Straße" and "STRASSE" both become "strasse".
  return mapped(a, kFolded) == mapped(b, kFolded);
}

}  // namespace zx4::UnicodeText
