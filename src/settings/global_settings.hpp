#pragma once
// The engine-wide preferences that belong to no track, bus or device, kept in
// "global-settings.json".

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "settings/json_node.hpp"
#include "settings/monitor_jitter_settings.hpp"
#include "settings/recording_settings.hpp"

namespace zx4 {

struct MeteringSettings {
  float ppmIntegrationTimeMs = 5.0f;
  float ppmReleaseTimeMs = 1700.0f;
  float peakHoldTimeSec = 2.0f;
  float peakHoldDecayDbSec = 15.0f;
  float clipHoldTimeSec = 1.0f;

  friend bool operator==(const MeteringSettings&, const MeteringSettings&) = default;
};

struct SyncSettings {
  std::string ntpServer = "pool.ntp.org";
  std::int64_t ntpIntervalMinutes = 60;
  bool ntpEnabled = true;

  friend bool operator==(const SyncSettings&, const SyncSettings&) = default;
};

// The render core takes the pan law as its position in this order.
enum class PanLaw { equalPower, linear, constantPower45 };

inline constexpr std::array<PanLaw, 3> kAllPanLaws = {PanLaw::equalPower, PanLaw::linear, PanLaw::constantPower45};

constexpr std::string_view panLawText(PanLaw law) {
  switch (law) {
    case PanLaw::equalPower: return "equalPower";
    case PanLaw::linear: return "linear";
    case PanLaw::constantPower45: return "constantPower45";
  }
  return "equalPower";
}

// The name operators see in the pan-law choice.
constexpr std::string_view panLawDisplayName(PanLaw law) {
  switch (law) {
    case PanLaw::equalPower: return "Equal Power (-3dB)";
    case PanLaw::linear: return "Linear (-6dB)";
    case PanLaw::constantPower45: return "Constant Power (-4.5dB)";
  }
  return "Equal Power (-3dB)";
}

// Exact and case-sensitive; any other text gives none.
constexpr std::optional<PanLaw> panLawFromText(std::string_view text) {
  for (const auto law : kAllPanLaws) {
    if (panLawText(law) == text) return law;
  }
  return std::nullopt;
}

struct GlobalSettings {
  bool monitoringEnabled = false;
  bool autoArmOnBoot = false;
  MeteringSettings metering;
  RecordingSettings recording;
  SyncSettings sync;
  PanLaw panLaw = PanLaw::equalPower;
  MonitorJitterSettings monitorJitter;

  friend bool operator==(const GlobalSettings&, const GlobalSettings&) = default;
};

struct GlobalSettingsFile {
  std::int64_t version = 1;
  GlobalSettings settings;

  friend bool operator==(const GlobalSettingsFile&, const GlobalSettingsFile&) = default;
};

// Reads the keys in record order; the recording and jitter values coerce
// with warnings, anything else wrong fails the whole file.
GlobalSettingsFile decodeGlobalSettingsFile(const nlohmann::json& document);
JSONNode encodeGlobalSettingsFile(const GlobalSettingsFile& file);

}  // namespace zx4
