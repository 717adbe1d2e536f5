/*
 * Gives the naming suites inputs that don't depend on the machine: the time zone, the instant,
 * ready-made tracks and readable text. A namespace-scope initialiser sets the zone through
 * useTimeZone, and fixedInstant refers to its result.
 */
#include "naming_test_support.hpp"

#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <random>

namespace zx4::testing {
namespace {

const bool kUtcForEverySuite = [] {
  useTimeZone("UTC0");
  return true;
}();

}  // namespace

void useTimeZone(const char* tz) {
  ::setenv("TZ", tz, 1);
  ::tzset();
}

SystemTime fixedInstant() {
  (void)kUtcForEverySuite;
  return SystemTime(std::chrono::seconds(1709622489));
}

Track makeTrack(std::uint16_t id, std::string location, std::optional<std::string> sublocation,
                std::string language, std::optional<std::string> customName) {
  Track track;
  track.id = id;
  track.location = std::move(location);
  track.sublocation = std::move(sublocation);
  track.language = std::move(language);
  track.customName = std::move(customName);
  return track;
}

std::string printable(std::string_view text) {
  std::string result;
  for (const char c : text) {
    // Without the cast, 0xE9 held in a signed char would print as FFFFFFE9 instead of E9.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      result += c;
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    result += escaped;
  }
  return result;
}

}  // namespace zx4::testing
