/*
 * Formats time stamps and fixed-decimal numbers as strings. Both stamp forms share one function
 * that splits the time into whole seconds and a millisecond remainder.
 */
#include "common/json/json_helpers.hpp"

#include <cstdio>
#include <ctime>

#include "common/json/json_text.hpp"

namespace zx4::JSONHelpers {
namespace {

std::string format(TimePoint time, bool withMilliseconds) {
  using namespace std::chrono;
  const auto sinceEpoch = time.time_since_epoch();
  // duration_cast cuts towards zero, so a time before 1970 can leave a negative remainder.
  auto seconds = duration_cast<std::chrono::seconds>(sinceEpoch);
  auto milliseconds = duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count();
  if (milliseconds < 0) {  // times before 1970 round towards the past
    // One millisecond before 1970 gives 0 s and -1 ms, which becomes -1 s and 999 ms:
    // 1969-12-31T23:59:59.999Z.
    milliseconds += 1000;
    seconds -= std::chrono::seconds(1);
  }
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char buffer[64];
  if (withMilliseconds) {
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(milliseconds));
  } else {
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  }
  return buffer;
}

}  // namespace

std::string iso8601(TimePoint time) { return format(time, true); }

std::string iso8601Basic(TimePoint time) { return format(time, false); }

std::string numberOrNull(std::optional<double> number, int decimals) {
  if (!number) return "null";
  std::string text(json::kFixedRoom, '\0');
  // writeFixed returns the end of its text, which trims the buffer; a non-finite number gets its
  // null there.
  text.resize(static_cast<std::size_t>(json::writeFixed(text.data(), *number, decimals) - text.data()));
  return text;
}

}  // namespace zx4::JSONHelpers
