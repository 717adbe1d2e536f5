#pragma once
// Time stamps and fixed-decimal numbers shared by the JSON writers.

#include <chrono>
#include <optional>
#include <string>

namespace zx4::JSONHelpers {

using TimePoint = std::chrono::system_clock::time_point;

// "2026-12-13T18:38:43.123Z": UTC with milliseconds.
std::string iso8601(TimePoint time);
// "2026-12-13T18:38:43Z": the same without fractional seconds.
std::string iso8601Basic(TimePoint time);

// The number with exactly `decimals` decimals (printf's %.Nf), or "null" when
// it is absent or not finite.
std::string numberOrNull(std::optional<double> number, int decimals);

}  // namespace zx4::JSONHelpers
