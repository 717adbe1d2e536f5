#include "settings/persisted_track.hpp"

#include <nlohmann/json.hpp>

#include "common/logging/log.hpp"
#include "settings/json_read.hpp"

namespace zx4 {
namespace {

// The label is read tolerantly: a value that is not a label id costs the
// track its input, never the whole file and every other track with it.
std::optional<Uuid> decodeInputLabel(const nlohmann::json& object, std::uint16_t trackId) {
  const auto* value = JsonRead::optional(object, "hwInputLabelId");
  if (!value) return std::nullopt;
  std::optional<Uuid> label;
  if (value->is_string()) label = Uuid::parse(value->get_ref<const std::string&>());
  if (!label) {
    Log::settings().warning("Stored hardware input label is not a label id; track left without input",
                            {{"trackId", trackId}});
  }
  return label;
}

PersistedTrack decodeTrack(const nlohmann::json& value) {
  const auto& object = JsonRead::object(value, "track");
  PersistedTrack track;
  track.id = JsonRead::requiredInteger<std::uint16_t>(object, "id");
  track.location = JsonRead::requiredString(object, "location");
  track.sublocation = JsonRead::optionalString(object, "sublocation");
  track.language = JsonRead::requiredString(object, "language");
  track.customName = JsonRead::optionalString(object, "customName");
  track.threshold = JsonRead::requiredFloat32(object, "threshold");
  track.gain = JsonRead::requiredFloat32(object, "gain");
  track.hwInputLabelId = decodeInputLabel(object, track.id);
  track.trackState = JsonRead::requiredInteger<std::uint32_t>(object, "trackState");
  if (const auto* secondary = JsonRead::optional(object, "secondaryRecordingEnabled")) {
    track.secondaryRecordingEnabled = JsonRead::boolean(*secondary, "secondaryRecordingEnabled");
  }
  return track;
}

JsonNode encodeTrack(const PersistedTrack& track) {
  JsonNode object = JsonNode::object();
  object.set("id", track.id).set("location", track.location);
  if (track.sublocation) object.set("sublocation", *track.sublocation);
  object.set("language", track.language);
  if (track.customName) object.set("customName", *track.customName);
  object.set("threshold", track.threshold).set("gain", track.gain);
  if (track.hwInputLabelId) object.set("hwInputLabelId", track.hwInputLabelId->text());
  object.set("trackState", track.trackState).set("secondaryRecordingEnabled", track.secondaryRecordingEnabled);
  return object;
}

}  // namespace

PersistedTrack persistedTrack(const Track& track) {
  return {track.id,        track.location,  track.sublocation,    track.language,
          track.customName, track.threshold, track.inputGain,      track.hwInputLabelId,
          track.trackState, track.secondaryRecordingEnabled};
}

Track restoredTrack(const PersistedTrack& persisted) {
  Track track;
  track.id = persisted.id;
  track.location = persisted.location;
  track.sublocation = persisted.sublocation;
  track.language = persisted.language;
  track.customName = persisted.customName;
  track.threshold = persisted.threshold;
  track.inputGain = persisted.gain;
  track.hwInputLabelId = persisted.hwInputLabelId;
  track.trackState = persisted.trackState;
  track.secondaryRecordingEnabled = persisted.secondaryRecordingEnabled;
  return track;
}

SettingsFile decodeSettingsFile(const nlohmann::json& document) {
  const auto& object = JsonRead::object(document, "settings file");
  SettingsFile file;
  file.version = JsonRead::requiredInteger<std::int64_t>(object, "version");
  const auto& tracks = JsonRead::required(object, "tracks");
  if (!tracks.is_array()) throw JsonDecodeError("Value of \"tracks\" is not an array");
  for (const auto& track : tracks) file.tracks.push_back(decodeTrack(track));
  return file;
}

JsonNode encodeSettingsFile(const SettingsFile& file) {
  JsonNode tracks = JsonNode::array();
  for (const auto& track : file.tracks) tracks.push(encodeTrack(track));
  JsonNode object = JsonNode::object();
  object.set("version", file.version).set("tracks", std::move(tracks));
  return object;
}

}  // namespace zx4
