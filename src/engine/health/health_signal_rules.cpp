/*
 * Turns single values of a health reading into a level and a short text for display, keeping
 * nothing between calls. Most rules first answer the case where there is nothing to judge, then
 * compare the value with fixed limits. A missing device value gives green with "--", so that it
 * raises no alarm, while an unmeasured process CPU gives stopped. The text helpers at the top are
 * shared by the rules that print rates and percentages.
 */
#include "engine/health/health_signal_rules.hpp"

#include <cmath>
#include <cstdio>
#include <string>

namespace zx4::HealthSignalRules {
namespace {

// A string_view cannot be added to a std::string with +, so users wrap it in std::string first.
constexpr std::string_view kArrow = " \u2192 ";

std::string fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// A rate as a whole number of hertz, truncated toward zero. Printing the
// truncated value keeps a non-finite rate from reaching an integer cast.
std::string wholeHertz(double rate) { return fixed(std::trunc(rate), 0); }

}  // namespace

HealthSignal device() { return {HealthLevel::green, "--"}; }

// With 2 expected and 1 active this gives red and "1/2 active"; more active than expected stays
// green.
HealthSignal subDevices(std::int64_t expected, std::int64_t active) {
  if (expected < 1) return {HealthLevel::green, "--"};
  std::string detail = std::to_string(active) + "/" + std::to_string(expected) + " active";
  return {active < expected ? HealthLevel::red : HealthLevel::green, std::move(detail)};
}

// Writing the test as !(rate > 0) also catches NaN, which a plain rate <= 0 would let through.
// Rates up to 0.5 Hz apart count as equal: 47999.6 against 48000 is green. An engine at 48000 on a
// device at 44100 is red, with the engine's rate to the left of the arrow.
HealthSignal sampleRate(double deviceRate, double engineRate) {
  if (!(deviceRate > 0) || !(engineRate > 0)) return {HealthLevel::green, "--"};
  if (std::fabs(deviceRate - engineRate) > 0.5) {
    return {HealthLevel::red, wholeHertz(engineRate) + std::string(kArrow) + wholeHertz(deviceRate)};
  }
  return {HealthLevel::green, wholeHertz(deviceRate)};
}

HealthSignal renderErrors(std::uint32_t errors5s) {
  if (errors5s == 0) return {HealthLevel::green, "0"};
  return {HealthLevel::red, std::to_string(errors5s) + " err/5s"};
}

HealthSignal dropouts(std::uint32_t xruns5s, std::uint32_t gaps5s) {
  // The sum is widened to 64 bits because in 32 bits 4294967295 + 1 would wrap to 0 and read
  // green.
  if (std::uint64_t{xruns5s} + gaps5s == 0) return {HealthLevel::green, "0"};
  return {HealthLevel::red,
          std::to_string(xruns5s) + " xruns, " + std::to_string(gaps5s) + " gaps /5s"};
}

HealthSignal ownDropouts(std::uint32_t overruns5s, std::uint32_t gaps5s) {
  if (std::uint64_t{overruns5s} + gaps5s == 0) return {HealthLevel::green, "0"};
  return {HealthLevel::red,
          std::to_string(overruns5s) + " overruns, " + std::to_string(gaps5s) + " gaps /5s"};
}

HealthSignal dspLoad(double smoothedPercent) {
  std::string detail = fixed(smoothedPercent, 0) + "%";
  if (smoothedPercent > 80) return {HealthLevel::red, std::move(detail)};
  if (smoothedPercent > 70) return {HealthLevel::orange, std::move(detail)};
  if (smoothedPercent > 50) return {HealthLevel::yellow, std::move(detail)};
  return {HealthLevel::green, std::move(detail)};
}

// Unlike the DSP limits these include their own value, so exactly 100 is yellow and exactly 200 is
// red.
HealthSignal processCpu(std::optional<double> percent) {
  if (!percent) return {HealthLevel::stopped, "--"};
  std::string detail = fixed(*percent, 1) + "%";
  if (*percent >= 200) return {HealthLevel::red, std::move(detail)};
  if (*percent >= 100) return {HealthLevel::yellow, std::move(detail)};
  return {HealthLevel::green, std::move(detail)};
}

HealthSignal buffer(std::uint32_t requestedFrames, std::uint32_t deliveredFrames) {
  if (requestedFrames == 0 || deliveredFrames == 0) return {HealthLevel::green, "--"};
  if (requestedFrames == deliveredFrames) {
    return {HealthLevel::green, std::to_string(requestedFrames)};
  }
  return {HealthLevel::yellow,
          std::to_string(requestedFrames) + std::string(kArrow) + std::to_string(deliveredFrames)};
}

}  // namespace zx4::HealthSignalRules
