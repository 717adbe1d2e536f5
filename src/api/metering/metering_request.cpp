/*
 * Reads metering settings from JSON and checks them against one table that ties each key to its
 * struct member, range and refusal sentence. A whole record is decoded first and range-checked by
 * a second call, because decoding alone accepts numbers outside the ranges. A patch is merged and
 * checked in a single pass.
 */
#include "api/metering/metering_request.hpp"

#include <nlohmann/json.hpp>

#include <array>

#include "api/settings_route_helpers.hpp"
#include "settings/json_read.hpp"

namespace zx4::MeteringRequest {
namespace {

struct Field {
  const char* key;
  // The pointer to member lets the loops below read and write a setting by table row, so a setting
  // without a row is neither decoded nor checked.
  float MeteringSettings::*member;
  float lowest;
  float highest;
  const char* refusal;
};

// Record order; both ends are allowed. A non-finite value fails either test.
constexpr std::array<Field, 5> kFields = {{
    {"ppmIntegrationTimeMs", &MeteringSettings::ppmIntegrationTimeMs, 1.0f, 100.0f,
     "ppmIntegrationTimeMs must be between 1 and 100"},
    {"ppmReleaseTimeMs", &MeteringSettings::ppmReleaseTimeMs, 500.0f, 5000.0f,
     "ppmReleaseTimeMs must be between 500 and 5000"},
    {"peakHoldTimeSec", &MeteringSettings::peakHoldTimeSec, 0.5f, 10.0f, "peakHoldTimeSec must be between 0.5 and 10"},
    {"peakHoldDecayDbSec", &MeteringSettings::peakHoldDecayDbSec, 5.0f, 60.0f,
     "peakHoldDecayDbSec must be between 5 and 60"},
    {"clipHoldTimeSec", &MeteringSettings::clipHoldTimeSec, 0.1f, 10.0f, "clipHoldTimeSec must be between 0.1 and 10"},
}};

bool inRange(const Field& field, float value) { return value >= field.lowest && value <= field.highest; }

}  // namespace

MeteringSettings decodeRecord(std::string_view body) {
  const nlohmann::json document = JSONRead::parse(body);
  const nlohmann::json& object = JSONRead::object(document, "Body");
  MeteringSettings settings;
  for (const Field& field : kFields) settings.*field.member = JSONRead::requiredFloat32(object, field.key);
  return settings;
}

std::optional<std::string> firstOutOfRange(const MeteringSettings& settings) {
  for (const Field& field : kFields) {
    if (!inRange(field, settings.*field.member)) return field.refusal;
  }
  return std::nullopt;
}

PatchOutcome mergePatch(MeteringSettings current, const nlohmann::json& object) {
  PatchOutcome outcome{current, std::nullopt};
  for (const Field& field : kFields) {
    const auto value = SettingsRouteHelpers::floatValue(object, field.key);
    if (!value) continue;
    if (!inRange(field, *value)) {
      // Rows before this one are already replaced in merged, so merged counts only while refusal
      // is empty. With ppmReleaseTimeMs 800 and peakHoldTimeSec 20, merged holds the 800 when 20
      // is refused for exceeding 10.
      outcome.refusal = field.refusal;
      return outcome;
    }
    outcome.merged.*field.member = *value;
  }
  return outcome;
}

}  // namespace zx4::MeteringRequest
