#pragma once
// The values the track routes read from a path or a query: a track id
// segment, a decimal unsigned number and a 32-bit float. Each read is all or
// nothing: a value with anything left over, or one that is out of range,
// gives none.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zx4 {

// A decimal 1-256 with an optional leading "+" and leading zeros allowed
// ("+7" and "007" are track 7).
std::optional<std::uint16_t> parseTrackId(std::string_view segment);

// Digits with an optional leading "+", at most 4294967295.
std::optional<std::uint32_t> parseUnsigned32(std::string_view text);

// The whole text as a float in the C locale: decimal or exponent notation,
// no leading space. A value that is not finite ("inf", "nan", "1e999") is
// none, like any other text that is not a number.
std::optional<float> parseFiniteFloat(std::string_view text);

}  // namespace zx4
