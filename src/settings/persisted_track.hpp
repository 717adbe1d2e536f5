#pragma once
// "settings.json": the stored fields of every track (PersistedTrack and its
// list of stored fields, tracks/track.hpp), read and written field by field.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <vector>

#include "settings/json_node.hpp"
#include "tracks/track.hpp"

namespace zx4 {

// The whole content of "settings.json".
struct SettingsFile {
  std::int64_t version = 2;
  std::vector<PersistedTrack> tracks;

  friend bool operator==(const SettingsFile&, const SettingsFile&) = default;
};

// The stored fields of the engine's record.
PersistedTrack persistedTrack(const Track& track);
// A record with the stored fields and nothing reported. What the engine does
// with the stored state (and with a label that no longer exists) is its own
// rule.
Track restoredTrack(const PersistedTrack& persisted);

SettingsFile decodeSettingsFile(const nlohmann::json& document);
JSONNode encodeSettingsFile(const SettingsFile& file);

}  // namespace zx4
