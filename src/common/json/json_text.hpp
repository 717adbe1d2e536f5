#pragma once
// The text forms every hand-written JSON writer of the system uses: string
// escaping and the shortest round-trip number forms.

#include <cstdint>
#include <string>
#include <string_view>

namespace zx4::json {

// Appends `text` escaped for a JSON string (without the surrounding quotes).
// Backslash, double quote, LF, CR and TAB get their short escapes; every other
// code point below U+0020 is written \u00XX; invalid UTF-8 becomes U+FFFD.
void appendEscaped(std::string& out, std::string_view text);
std::string escaped(std::string_view text);

// Shortest text that reads back as the same number in its own precision.
// Integral values keep ".0"; magnitudes below 1e-4, or above 2^53 (double) or
// 2^24 (float), use exponent form such as 1e-05 or 1.6777218e+07. A
// non-finite value is written null.
void appendNumber(std::string& out, double value);
void appendNumber(std::string& out, float value);
std::string numberText(double value);
std::string numberText(float value);

// A meter level in dBFS: like appendNumber, but a non-finite level is -100.0.
void appendLevel(std::string& out, float level);
void appendLevel(std::string& out, double level);

void appendInteger(std::string& out, std::int64_t value);
void appendUnsigned(std::string& out, std::uint64_t value);

}  // namespace zx4::json
