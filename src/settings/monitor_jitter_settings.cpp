/*
 * Checks, reads and writes the pair of buffer depths targetMs and maxMs. The limits are applied in
 * validated(), which throws a typed error at the first rule broken; coerced() runs the same checks
 * but turns that error into a logged warning and the default profile. Decoding first extracts both
 * integers from the JSON and then goes through coerced(), so a stored pair meets the same limits
 * as one checked directly. Nothing here keeps state between calls.
 */
#include "settings/monitor_jitter_settings.hpp"

#include <nlohmann/json.hpp>

#include <optional>

#include "common/logging/log.hpp"
#include "settings/json_read.hpp"

namespace zx4 {
namespace {

using JitterCase = MonitorJitterValidationErrorCase;
using namespace MonitorJitterLimits;

// Replaces the pair as a whole. Keeping one usable depth beside a default could break the order of
// the two: a stored target of 200 would sit above the default ceiling of 150. The logged numbers
// come from the returned profile, so they follow a change of the defaults.
MonitorJitterSettings fallback(const std::string& found, const std::string& reason) {
  const MonitorJitterSettings usedProfile;
  Log::settings().warning("Settings file has an unusable monitor jitter profile, using default",
                          {{"found", found},
                           {"used", "target " + std::to_string(usedProfile.targetMs) + " ms, max " +
                                        std::to_string(usedProfile.maxMs) + " ms"},
                           {"reason", reason}});
  return usedProfile;
}

// None stands for both an absent key and a value that is not a whole number; describe() looks into
// the object again to tell the two apart.
std::optional<std::int64_t> readInteger(const nlohmann::json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  return JSONRead::wholeNumber(*found);
}

// A key that is present without a usable integer, null included, is reported as "not an integer";
// "missing" is kept for an absent key.
std::string describe(const nlohmann::json& object, std::string_view key, const std::optional<std::int64_t>& value) {
  if (value) return std::string(key) + " " + std::to_string(*value);
  if (object.contains(key)) return std::string(key) + " not an integer";
  return std::string(key) + " missing";
}

}  // namespace

MonitorJitterSettings::ValidationError MonitorJitterSettings::ValidationError::depthBelowOneChunk(
    std::string_view field, std::int64_t value) {
  return {JitterCase::depthBelowOneChunk,
          std::string(field) + " must hold at least one broadcast chunk \u2014 " + std::to_string(minDepthMs) +
              " ms (" + std::to_string(kChunkFrames) + " frames at " + std::to_string(kSlowestSampleRate) +
              " Hz), got " + std::to_string(value) + ": the buffer would starve between every chunk"};
}

MonitorJitterSettings::ValidationError MonitorJitterSettings::ValidationError::depthBeyondWorkletRing(
    std::string_view field, std::int64_t value) {
  return {JitterCase::depthBeyondWorkletRing,
          std::string(field) + " must not exceed " + std::to_string(maxDepthMs) + " ms (got " + std::to_string(value) +
              "): beyond that the worklet ring drops before the clamp ever fires"};
}

MonitorJitterSettings::ValidationError MonitorJitterSettings::ValidationError::ceilingNotAboveTarget(
    std::int64_t targetMs, std::int64_t maxMs) {
  return {JitterCase::ceilingNotAboveTarget, "maxMs must be greater than targetMs (got targetMs " +
                                                 std::to_string(targetMs) + ", maxMs " + std::to_string(maxMs) + ")"};
}

// The order decides which error is reported: 10 and 5 fail on targetMs being below 16, before
// maxMs is looked at. The last check therefore compares two depths already within 16 to 500, and
// equal depths fail it.
MonitorJitterSettings MonitorJitterSettings::validated(std::int64_t targetMs, std::int64_t maxMs) {
  if (targetMs < minDepthMs) throw ValidationError::depthBelowOneChunk("targetMs", targetMs);
  if (targetMs > maxDepthMs) throw ValidationError::depthBeyondWorkletRing("targetMs", targetMs);
  if (maxMs < minDepthMs) throw ValidationError::depthBelowOneChunk("maxMs", maxMs);
  if (maxMs > maxDepthMs) throw ValidationError::depthBeyondWorkletRing("maxMs", maxMs);
  if (targetMs >= maxMs) throw ValidationError::ceilingNotAboveTarget(targetMs, maxMs);
  return {targetMs, maxMs};
}

// For example, 200 and 150 each lie within the limits but fail the ceiling check, so the result is
// the default 50 and 150.
MonitorJitterSettings MonitorJitterSettings::coerced(std::int64_t targetMs, std::int64_t maxMs) {
  try {
    return validated(targetMs, maxMs);
  } catch (const ValidationError& error) {
    return fallback("target " + std::to_string(targetMs) + " ms, max " + std::to_string(maxMs) + " ms", error.what());
  }
}

MonitorJitterSettings decodeMonitorJitterSettings(const nlohmann::json& value) {
  if (!value.is_object()) {
    return fallback("not a JSON object", "the profile must be an object carrying targetMs and maxMs");
  }
  const auto targetMs = readInteger(value, "targetMs");
  const auto maxMs = readInteger(value, "maxMs");
  // Both integers are needed before any limit is checked; a lone targetMs is not completed with
  // the default maxMs.
  if (targetMs && maxMs) return MonitorJitterSettings::coerced(*targetMs, *maxMs);
  return fallback(describe(value, "targetMs", targetMs) + ", " + describe(value, "maxMs", maxMs),
                  "both targetMs and maxMs are required integers");
}

JSONNode encodeMonitorJitterSettings(const MonitorJitterSettings& settings) {
  JSONNode object = JSONNode::object();
  object.set("targetMs", settings.targetMs).set("maxMs", settings.maxMs);
  return object;
}

}  // namespace zx4
