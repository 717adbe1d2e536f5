/*
 * Turns performance readings and engine diagnostics into the JSON texts that the statistics routes
 * answer with. The larger two bodies are built with a writer: keys appear in the order of the
 * calls, and the small helpers above them each add one nested object to the diagnostics object
 * that is already open. The legacy and reset bodies are flat and go through serializeStatus
 * instead. Raw nanoseconds and bytes are converted here, while the diagnostics already carry
 * milliseconds.
 */
#include "api/stats/stats_bodies.hpp"

#include <cmath>
#include <cstdint>
#include <optional>

#include "common/json/json_writer.hpp"
#include "engine/status/health_json.hpp"
#include "server/json_serializer.hpp"

namespace zx4::JSONSerializer {
namespace {

using json::Layout;

// A double, so the division keeps the fraction: 1,500,000 ns becomes 1.5 ms.
constexpr double kNanosecondsPerMillisecond = 1'000'000.0;
// The binary megabyte, 1,024 times 1,024: 1,572,864 bytes become 1.5.
constexpr double kBytesPerMegabyte = 1'048'576.0;

double milliseconds(std::uint64_t nanoseconds) {
  return static_cast<double>(nanoseconds) / kNanosecondsPerMillisecond;
}

double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / kBytesPerMegabyte; }

// A figure whose form has no null is written 0 when it is not finite.
double finiteOrZero(double number) { return std::isfinite(number) ? number : 0.0; }

// The rate as a whole number, truncated toward zero; a rate that is not
// finite (which no device reports) is written 0 rather than left undefined.
std::int64_t wholeSampleRate(double rate) {
  // This test has to come first: comparisons with NaN are false, so a NaN would pass both limits
  // below and reach the cast.
  if (!std::isfinite(rate)) return 0;
  constexpr double kLimit = 9.2e18;  // inside the signed 64-bit range
  // Casting a double outside the target's range is undefined, so such a rate is held at the limit.
  // Ordinary rates go to the last line, where 44100.9 becomes 44100.
  if (rate >= kLimit) return static_cast<std::int64_t>(kLimit);
  if (rate <= -kLimit) return -static_cast<std::int64_t>(kLimit);
  return static_cast<std::int64_t>(rate);
}

// Expects the diagnostics object to be open and closes only the "callback" object it opens itself,
// so the next key lands beside it. Each floating-point figure passes through finiteOrZero, because
// JSON has no way to write NaN or infinity.
void writeCallback(json::JSONWriter& writer, const EngineDiagnostics& d) {
  writer.key("callback").beginObject().member("count", d.callbackCount);
  writer.key("lastDurationMs").fixed(finiteOrZero(d.lastCallbackDurationMs), 2);
  writer.key("maxDurationMs").fixed(finiteOrZero(d.maxCallbackDurationMs), 2);
  writer.key("budgetMs").fixed(finiteOrZero(d.budgetMs), 2);
  writer.key("cpuPercent").fixed(finiteOrZero(d.cpuUsagePercent), 1);
  writer.key("maxJitterMs").fixed(finiteOrZero(d.maxCallbackJitterMs), 2);
  writer.endObject();
}

void writeXruns(json::JSONWriter& writer, const EngineDiagnostics& d) {
  writer.key("xruns")
      .beginObject()
      .member("total", d.xrunCount)
      .member("sampleTimeGaps", d.sampleTimeGapCount)
      .member("budgetOverruns", d.budgetOverrunCount)
      .endObject();
}

void writeRenderErrors(json::JSONWriter& writer, const EngineDiagnostics& d) {
  writer.key("audioUnitRenderErrors")
      .beginObject()
      .member("count", d.audioUnitRenderErrorCount)
      .member("lastStatus", d.lastAudioUnitRenderError)
      .endObject();
}

}  // namespace

std::string serializePerformanceStatistics(const PerformanceReading& reading) {
  json::JSONWriter writer;
  writer.beginObject(Layout::indented).member("status", "ok");
  writer.key("cpu").beginObject(Layout::indented).member("usagePercent", reading.cpuUsagePercent);
  // The optional is passed on as it is, so an absent share is not turned into 0 here.
  writer.key("processCpuPercent").fixed(reading.processCpuPercent, 1);
  writer.member("lastCallbackMs", milliseconds(reading.lastCallbackDurationNs));
  writer.member("maxCallbackMs", milliseconds(reading.maxCallbackDurationNs));
  // This endObject closes "cpu"; without it "memory" would be nested inside that object.
  writer.member("budgetOverruns", reading.budgetOverrunCount).endObject();
  writer.key("memory").beginObject(Layout::indented);
  writer.member("usedMB", megabytes(reading.memoryUsedBytes));
  writer.member("peakMB", megabytes(reading.memoryPeakBytes)).endObject();
  writer.endObject();
  return writer.take();
}

std::string serializeDiagnostics(const EngineDiagnostics& diagnostics) {
  json::JSONWriter writer;
  writer.beginObject()
      .member("running", diagnostics.running)
      .member("sampleRate", wholeSampleRate(diagnostics.sampleRate))
      .member("bufferSize", diagnostics.bufferSize);
  writeCallback(writer, diagnostics);
  writer.key("processCpuPercent").fixed(diagnostics.processCpuPercent, 1);
  writeXruns(writer, diagnostics);
  writeHealth(writer.key("health"), diagnostics.health);
  writeRenderErrors(writer, diagnostics);
  // Without windowed figures the key itself is left out, rather than written as null.
  if (diagnostics.windowed) writeWindowed(writer.key("windowed"), *diagnostics.windowed);
  writer.endObject();
  return writer.take();
}

// Uses the same reading and the same millisecond conversion as the indented body, but carries
// neither the process share nor the memory figures.
std::string serializeLegacyCpuStatistics(const PerformanceReading& reading) {
  return serializeStatus("ok", {{"cpuUsagePercent", reading.cpuUsagePercent},
                                {"lastCallbackDurationMs", milliseconds(reading.lastCallbackDurationNs)},
                                {"maxCallbackDurationMs", milliseconds(reading.maxCallbackDurationNs)},
                                {"budgetOverrunCount", reading.budgetOverrunCount}});
}

std::string serializeResetDone() { return serializeStatus("ok", {{"reset", true}}); }

}  // namespace zx4::JSONSerializer
