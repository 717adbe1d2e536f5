/*
 * Turns one track into a JSON object and back. Decoding fetches each key through small helpers
 * that treat a missing key and a null alike and throw TrackJsonError, naming the key, when the
 * value is of the wrong kind. The track is built in a local and returned at the end, so a refused
 * object yields no half-filled record. Encoding writes the members straight from the record.
 */
#include "tracks/track_json.hpp"

#include <limits>

#include "tracks/default_location.hpp"

namespace zx4 {

namespace {

using Json = nlohmann::json;

// The value of `key`, or null when it is missing.
const Json* valueOf(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  // Points into `object`, so the result may be used only while that object lives unchanged.
  return &*found;
}

// The JSON library stores signed and unsigned integers apart, so both forms are read. With a
// maximum of 65535, 65535 passes and 65536 falls through to the range error. A -1 takes the signed
// branch, where the sign is tested before the cast that would turn it into a huge number. 3.0 is
// refused as not an integer.
std::uint64_t unsignedValue(const Json& value, const char* key, std::uint64_t maximum) {
  if (!value.is_number_integer()) throw TrackJsonError(std::string("\"") + key + "\" is not an integer");
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= maximum) return number;
  } else if (const auto number = value.get<std::int64_t>(); number >= 0 &&
                                                           static_cast<std::uint64_t>(number) <= maximum) {
    return static_cast<std::uint64_t>(number);
  }
  throw TrackJsonError(std::string("\"") + key + "\" is out of range");
}

// An empty text counts as present and comes back as an empty string, not as nullopt.
std::optional<std::string> optionalText(const Json& object, const char* key) {
  const Json* value = valueOf(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) throw TrackJsonError(std::string("\"") + key + "\" is not a text");
  return value->get<std::string>();
}

// Integers are taken too: -40 reads as -40.0f.
std::optional<float> optionalNumber(const Json& object, const char* key) {
  const Json* value = valueOf(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_number()) throw TrackJsonError(std::string("\"") + key + "\" is not a number");
  return value->get<float>();
}

}  // namespace

Track decodeTrack(const Json& object) {
  if (!object.is_object()) throw TrackJsonError("not an object");
  const Json* id = valueOf(object, "id");
  if (id == nullptr) throw TrackJsonError("\"id\" is missing");
  Track track;
  track.id = static_cast<std::uint16_t>(unsignedValue(*id, "id", std::numeric_limits<std::uint16_t>::max()));

  // Presence decides, not content. {"id":7} gives "Aud" and "07", while {"id":7,"location":"Hall"}
  // leaves the sublocation unset.
  if (const auto location = optionalText(object, "location")) {
    track.location = *location;
    track.sublocation = optionalText(object, "sublocation");
  } else {
    track.location = std::string(kDefaultLocation);
    track.sublocation = defaultSublocation(track.id);
  }
  track.language = optionalText(object, "language").value_or("FR");
  track.customName = optionalText(object, "customName");
  track.threshold = optionalNumber(object, "threshold").value_or(-40.0f);
  if (const Json* state = valueOf(object, "trackState")) {
    track.trackState = static_cast<std::uint32_t>(
        unsignedValue(*state, "trackState", std::numeric_limits<std::uint32_t>::max()));
  }
  // A label that is present but does not parse fails the whole object instead of being dropped.
  if (const auto label = optionalText(object, "hwInputLabelId")) {
    track.hwInputLabelId = Uuid::parse(*label);
    if (!track.hwInputLabelId) throw TrackJsonError("\"hwInputLabelId\" is not a UUID");
  }
  if (const Json* secondary = valueOf(object, "secondaryRecordingEnabled")) {
    if (!secondary->is_boolean()) throw TrackJsonError("\"secondaryRecordingEnabled\" is not a boolean");
    track.secondaryRecordingEnabled = secondary->get<bool>();
  }
  const auto inputGain = optionalNumber(object, "inputGain");
  // "gain" is looked at only when "inputGain" is absent or null, so a "gain" of the wrong type
  // beside a valid "inputGain" raises nothing.
  track.inputGain = inputGain ? *inputGain : optionalNumber(object, "gain").value_or(0.0f);
  return track;
}

// An ordered_json keeps insertion order, so the order of these statements is the order of the
// keys.
nlohmann::ordered_json encodeTrack(const Track& track) {
  nlohmann::ordered_json object;
  object["id"] = track.id;
  object["location"] = track.location;
  // Left out when unset. As "location" is written in any case, decoding then reads no sublocation
  // back and does not fall into the "Aud" default.
  if (track.sublocation) object["sublocation"] = *track.sublocation;
  object["language"] = track.language;
  if (track.customName) object["customName"] = *track.customName;
  object["threshold"] = track.threshold;
  object["inputGain"] = track.inputGain;
  if (track.hwInputLabelId) object["hwInputLabelId"] = track.hwInputLabelId->text();
  object["trackState"] = track.trackState;
  object["secondaryRecordingEnabled"] = track.secondaryRecordingEnabled;
  return object;
}

}  // namespace zx4
