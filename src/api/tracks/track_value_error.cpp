/*
 * Words the two refusals, each naming the query key and the value received; the range test itself
 * is left to the caller.
 */
#include "api/tracks/track_value_error.hpp"

#include <charconv>
#include <string>

namespace zx4 {
namespace {

// Without a precision argument, to_chars gives the fewest digits that read back as the same float:
// 40.1f shows as 40.1, not 40.0999985.
std::string shortest(float value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

}  // namespace

TrackValueError TrackValueError::levelOutOfRange(std::string_view key, float decibels) {
  // The bounds are spelled out in the text, so a change to kLowestLevelDb or kHighestLevelDb must
  // be made here too.
  return {TrackValueErrorCase::levelOutOfRange,
          std::string(key) + " must be from -120 to 40 dB (got " + shortest(decibels) + "). Nothing was changed."};
}

TrackValueError TrackValueError::gateTimeOutOfRange(std::string_view key, float milliseconds) {
  return {TrackValueErrorCase::gateTimeOutOfRange,
          std::string(key) + " must be from 0 to 10000 ms (got " + shortest(milliseconds) + "). Nothing was changed."};
}

}  // namespace zx4
