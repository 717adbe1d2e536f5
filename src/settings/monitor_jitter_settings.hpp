#pragma once
// The depth profile of the buffer in which a browser plays a bus for
// monitoring. A depth must hold one broadcast chunk at the slowest supported
// rate and may not exceed what the browser's worklet ring holds.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/typed_error.hpp"
#include "settings/json_node.hpp"

namespace zx4 {

namespace MonitorJitterLimits {
inline constexpr int kChunkFrames = 512;
// The smallest of the engine's supported sample rates (32000 ... 384000 Hz).
inline constexpr std::int64_t kSlowestSampleRate = 32000;
// One chunk at the slowest rate, rounded up: 16 ms.
inline constexpr std::int64_t minDepthMs = (kChunkFrames * 1000 + kSlowestSampleRate - 1) / kSlowestSampleRate;
inline constexpr std::int64_t maxDepthMs = 500;
}  // namespace MonitorJitterLimits

enum class MonitorJitterValidationErrorCase { depthBelowOneChunk, depthBeyondWorkletRing, ceilingNotAboveTarget };

struct MonitorJitterSettings {
  class ValidationError;

  std::int64_t targetMs = 50;
  std::int64_t maxMs = 150;

  friend bool operator==(const MonitorJitterSettings&, const MonitorJitterSettings&) = default;

  // The usable profile, or the first failing check as a ValidationError.
  static MonitorJitterSettings validated(std::int64_t targetMs, std::int64_t maxMs);
  // The usable profile, or the default with a warning.
  static MonitorJitterSettings coerced(std::int64_t targetMs, std::int64_t maxMs);
};

class MonitorJitterSettings::ValidationError : public TypedError<MonitorJitterValidationErrorCase> {
 public:
  HTTPStatus httpStatus() const noexcept override { return HTTPStatuses::badRequest; }

  static ValidationError depthBelowOneChunk(std::string_view field, std::int64_t value);
  static ValidationError depthBeyondWorkletRing(std::string_view field, std::int64_t value);
  static ValidationError ceilingNotAboveTarget(std::int64_t targetMs, std::int64_t maxMs);

  // The sentence carries the whole payload.
  friend bool operator==(const ValidationError& a, const ValidationError& b) {
    return a.kind() == b.kind() && std::string_view(a.what()) == b.what();
  }

 private:
  using TypedError::TypedError;
};

// The "monitorJitter" value of the global settings file; never fails: an
// unusable value gives the default with a warning.
MonitorJitterSettings decodeMonitorJitterSettings(const nlohmann::json& value);
JSONNode encodeMonitorJitterSettings(const MonitorJitterSettings& settings);

}  // namespace zx4
