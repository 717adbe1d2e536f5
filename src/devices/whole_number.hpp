#pragma once
// Rates and range bounds are printed as the integer part of a double. The
// conversion is defined for every value: truncated toward zero, saturated to
// the signed 64-bit range, and 0 for a value that is not a number.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace zx4 {

inline std::int64_t wholePart(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

inline std::string wholeText(double value) { return std::to_string(wholePart(value)); }

}  // namespace zx4
