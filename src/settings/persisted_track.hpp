#pragma once
// One track as "settings.json" keeps it: a flat copy of the engine's track,
// its hardware input label included, so that a track re-armed at boot hears
// the same input as before the restart.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/json_node.hpp"
#include "tracks/track.hpp"

namespace zx4 {

struct PersistedTrack {
  std::uint16_t id = 1;  // 1-256 in the current format, 0-based in the first
  std::string location;
  std::optional<std::string> sublocation;
  std::string language;
  std::optional<std::string> customName;
  float threshold = -40.0f;  // dB
  float gain = 0.0f;         // dB, the track's input gain
  std::optional<Uuid> hwInputLabelId;  // absent in files written before it was kept
  std::uint32_t trackState = TrackRecordingState::idle;
  bool secondaryRecordingEnabled = false;

  friend bool operator==(const PersistedTrack&, const PersistedTrack&) = default;
};

// The whole content of "settings.json".
struct SettingsFile {
  std::int64_t version = 2;
  std::vector<PersistedTrack> tracks;

  friend bool operator==(const SettingsFile&, const SettingsFile&) = default;
};

// Every field copied; `inputGain` is stored as `gain`.
PersistedTrack persistedTrack(const Track& track);
// Every stored field copied. What the engine does with the stored state (and
// with a label that no longer exists) is its own rule.
Track restoredTrack(const PersistedTrack& persisted);

SettingsFile decodeSettingsFile(const nlohmann::json& document);
JsonNode encodeSettingsFile(const SettingsFile& file);

}  // namespace zx4
