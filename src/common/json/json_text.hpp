#pragma once
// The text forms every hand-written JSON writer of the system uses: string
// escaping and the shortest round-trip number forms. Each form comes in two
// shapes: appended to a string, and written at a cursor into room the caller
// has made, which is what JSONWriter uses so that a long message is written
// without a length check per piece.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zx4::json {

// Whether "/" is escaped as "\/" too (the audit file keeps that form).
enum class Solidus { plain, escaped };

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

// The cursor shapes. Each writes at `cursor` and returns the end of what it
// wrote; the caller has made the room named beside it.

// Room for any number, level or integer form.
inline constexpr std::size_t kNumberRoom = 32;
// Room for escaped text: a control byte becomes six characters.
constexpr std::size_t escapedRoom(std::size_t length) { return 6 * length; }
// The room `text` takes escaped, exactly: worth its pass over a long text,
// mostly plain, for which escapedRoom would make six times what it needs.
std::size_t escapedLength(std::string_view text, Solidus solidus);
// Fixed-decimal forms take 0 to 20 decimals; other counts are brought into
// that range.
inline constexpr int kMaxDecimals = 20;
// Room for a fixed-decimal number: a finite double has at most 309 digits
// before the point.
inline constexpr std::size_t kFixedRoom = 312 + kMaxDecimals;

char* writeEscaped(char* cursor, std::string_view text, Solidus solidus);
char* writeNumber(char* cursor, double value);
char* writeNumber(char* cursor, float value);
char* writeLevel(char* cursor, double level);
char* writeLevel(char* cursor, float level);
char* writeInteger(char* cursor, std::int64_t value);
char* writeUnsigned(char* cursor, std::uint64_t value);
// Exactly `decimals` decimals (0 to 20), as printf's %.Nf; null when not finite.
char* writeFixed(char* cursor, double value, int decimals);

}  // namespace zx4::json
