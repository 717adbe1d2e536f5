/*
 * Turns text and numbers into their JSON forms at a raw cursor. One template, escapeEach, cuts
 * text into pieces and hands them to a callable, so writing, measuring and appending share the
 * same escaping and agree on its length. The cursor functions do not check the room: the caller
 * must have made what the header names. The append functions for numbers meet that with a stack
 * buffer of kNumberRoom characters.
 */
#include "common/json/json_text.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>
#include <limits>
#include <system_error>

namespace zx4::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

template <std::size_t N>
char* copyText(char* cursor, const char (&text)[N]) {
  std::memcpy(cursor, text, N - 1);
  return cursor + N - 1;
}

// Length of the valid UTF-8 sequence starting at text[i], or 0 when the bytes
// there are not one (overlong forms and surrogates included).
std::size_t validSequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  // These bounds hold for the second byte only; some leads narrow them below, while later bytes
  // take the full range.
  unsigned char low = 0x80, high = 0xBF;
  // 0xC0 and 0xC1 could only start overlong forms, so the two-byte leads begin at 0xC2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    // A higher second byte would pass U+10FFFF, the last code point.
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Tested before any following byte is read, so a sequence cut off by the end of the text is
  // invalid.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

// Whether the byte can stand in a JSON string as it is.
template <Solidus solidus>
bool isPlain(unsigned char c) {
  if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  return solidus == Solidus::plain || c != '/';
}

// Hands `put` the escaped text piece by piece: runs of plain characters and
// valid UTF-8 whole, each escape on its own.
template <Solidus solidus, typename Put>
void escapeEach(std::string_view text, Put put) {
  std::size_t runStart = 0;
  std::size_t i = 0;
  // The run is text[runStart, i). It is empty between two adjoining escapes, so `put` must accept
  // a length of zero.
  const auto endRun = [&] { put(text.data() + runStart, i - runStart); };
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (isPlain<solidus>(c)) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t length = validSequenceLength(text, i);
      if (length != 0) {
        i += length;
        continue;
      }
      endRun();
      put(kReplacementCharacter.data(), kReplacementCharacter.size());
      // Only one byte is given up and scanning resumes at the next: a cut-off E2 82 becomes two
      // replacement characters.
      runStart = ++i;
      continue;
    }
    endRun();
    char escape[6] = {'\\', static_cast<char>(c), 0, 0, 0, 0};
    std::size_t length = 2;
    switch (c) {
      case '\n': escape[1] = 'n'; break;
      case '\r': escape[1] = 'r'; break;
      case '\t': escape[1] = 't'; break;
      // escape[1] already holds the character. A slash gets here only under Solidus::escaped, when
      // isPlain refuses it.
      case '\\': case '"': case '/': break;
      default:
        escape[1] = 'u';
        escape[2] = '0';
        escape[3] = '0';
        escape[4] = kHex[c >> 4];
        escape[5] = kHex[c & 0xF];
        length = 6;
    }
    put(escape, length);
    runStart = ++i;
  }
  endRun();
}

template <Solidus solidus>
char* writeEscapedWith(char* cursor, std::string_view text) {
  escapeEach<solidus>(text, [&](const char* piece, std::size_t length) {
    std::memcpy(cursor, piece, length);
    cursor += length;
  });
  return cursor;
}

template <typename T>
char* writeFloating(char* cursor, T value, T upperLimit) {
  if (!std::isfinite(value)) return copyText(cursor, "null");
  const T magnitude = std::fabs(value);
  // Zero is excepted because it lies below 1e-4 yet is written 0.0, not in exponent form.
  const bool exponent = magnitude != T(0) && (magnitude < T(1e-4) || magnitude > upperLimit);
  const auto format = exponent ? std::chars_format::scientific : std::chars_format::fixed;
  char* const end = std::to_chars(cursor, cursor + kNumberRoom, value, format).ptr;
  // Fixed form writes 5.0 as plain 5, which then gets its ".0"; exponent forms such as 1e-05 stay
  // without a point.
  if (exponent || std::find(cursor, end, '.') != end) return end;
  return copyText(end, ".0");
}

}  // namespace

char* writeEscaped(char* cursor, std::string_view text, Solidus solidus) {
  if (solidus == Solidus::escaped) return writeEscapedWith<Solidus::escaped>(cursor, text);
  return writeEscapedWith<Solidus::plain>(cursor, text);
}

// Runs the same pass as writeEscaped but only adds up the piece lengths, so `solidus` must match
// the later write.
std::size_t escapedLength(std::string_view text, Solidus solidus) {
  std::size_t length = 0;
  const auto count = [&length](const char*, std::size_t piece) { length += piece; };
  if (solidus == Solidus::escaped) {
    escapeEach<Solidus::escaped>(text, count);
  } else {
    escapeEach<Solidus::plain>(text, count);
  }
  return length;
}

char* writeNumber(char* cursor, double value) {
  return writeFloating(cursor, value, 9007199254740992.0);  // 2^53
}

// Kept apart from the double form because 0.1f widened to double would print as
// 0.10000000149011612. At the limit, 16777216 stays fixed and the next float becomes
// 1.6777218e+07.
char* writeNumber(char* cursor, float value) {
  return writeFloating(cursor, value, 16777216.0f);  // 2^24
}

char* writeLevel(char* cursor, double level) {
  // Caught here first, since writeNumber would write null.
  if (!std::isfinite(level)) return copyText(cursor, "-100.0");
  return writeNumber(cursor, level);
}

char* writeLevel(char* cursor, float level) {
  if (!std::isfinite(level)) return copyText(cursor, "-100.0");
  return writeNumber(cursor, level);
}

char* writeInteger(char* cursor, std::int64_t value) {
  return std::to_chars(cursor, cursor + kNumberRoom, value).ptr;
}

char* writeUnsigned(char* cursor, std::uint64_t value) {
  return std::to_chars(cursor, cursor + kNumberRoom, value).ptr;
}

char* writeFixed(char* cursor, double value, int decimals) {
  if (!std::isfinite(value)) return copyText(cursor, "null");
  // kFixedRoom counts on at most kMaxDecimals decimals, so 25 becomes 20 and -3 becomes 0.
  const int kept = std::clamp(decimals, 0, kMaxDecimals);
  return std::to_chars(cursor, cursor + kFixedRoom, value, std::chars_format::fixed, kept).ptr;
}

void appendEscaped(std::string& out, std::string_view text) {
  escapeEach<Solidus::plain>(text, [&](const char* piece, std::size_t length) { out.append(piece, length); });
}

std::string escaped(std::string_view text) {
  std::string out;
  // A lower bound: escaping never shortens text, and the string grows if anything is escaped.
  out.reserve(text.size());
  appendEscaped(out, text);
  return out;
}

void appendNumber(std::string& out, double value) {
  char buffer[kNumberRoom];
  // The returned end closes a pointer range, so the buffer needs no terminating zero.
  out.append(buffer, writeNumber(buffer, value));
}

void appendNumber(std::string& out, float value) {
  char buffer[kNumberRoom];
  out.append(buffer, writeNumber(buffer, value));
}

std::string numberText(double value) {
  std::string out;
  appendNumber(out, value);
  return out;
}

std::string numberText(float value) {
  std::string out;
  appendNumber(out, value);
  return out;
}

void appendLevel(std::string& out, float level) {
  char buffer[kNumberRoom];
  out.append(buffer, writeLevel(buffer, level));
}

void appendLevel(std::string& out, double level) {
  char buffer[kNumberRoom];
  out.append(buffer, writeLevel(buffer, level));
}

void appendInteger(std::string& out, std::int64_t value) {
  char buffer[kNumberRoom];
  out.append(buffer, writeInteger(buffer, value));
}

void appendUnsigned(std::string& out, std::uint64_t value) {
  char buffer[kNumberRoom];
  out.append(buffer, writeUnsigned(buffer, value));
}

}  // namespace zx4::json
