/*
 * Converts the settings document to records and back. Both directions walk the same field list
 * through forEachStoredField, and the type of each field picks the decodeField or encodedValue
 * overload, so the key names come from that one list. A strict reader's error leaves
 * decodeSettingsFile and no partial result is returned; a bad input label is the exception and
 * merely leaves its field unset. Two small functions also copy the stored part out of a Track and
 * back into a fresh one.
 */
#include "settings/persisted_track.hpp"

#include <nlohmann/json.hpp>

#include <concepts>
#include <optional>
#include <string>
#include <type_traits>

#include "common/logging/log.hpp"
#include "settings/json_read.hpp"

namespace zx4 {
namespace {

// The label is read tolerantly: a value that is not a label id costs the
// track its input, never the whole file and every other track with it.
std::optional<UUID> decodeInputLabel(const nlohmann::json& value, std::uint16_t trackId) {
  std::optional<UUID> label;
  // The type check must come first, because get_ref throws on a value that is not a string, and
  // that would fail the whole document.
  if (value.is_string()) label = UUID::parse(value.get_ref<const std::string&>());
  if (!label) {
    Log::settings().warning("Stored hardware input label is not a label id; track left without input",
                            {{"trackId", trackId}});
  }
  return label;
}

void decodeField(const nlohmann::json& value, const char* key, std::string& field, std::uint16_t) {
  field = JSONRead::string(value, key);
}
void decodeField(const nlohmann::json& value, const char* key, std::optional<std::string>& field, std::uint16_t) {
  field = JSONRead::string(value, key);
}
void decodeField(const nlohmann::json& value, const char* key, float& field, std::uint16_t) {
  field = JSONRead::float32(value, key);
}
// bool also satisfies std::unsigned_integral. This overload wins over the template below because a
// non-template is preferred on an equal match; without it a flag would be read as an integer of at
// most 1.
void decodeField(const nlohmann::json& value, const char* key, bool& field, std::uint16_t) {
  field = JSONRead::boolean(value, key);
}
void decodeField(const nlohmann::json& value, const char*, std::optional<UUID>& field, std::uint16_t trackId) {
  field = decodeInputLabel(value, trackId);
}
// The range follows the field's own type: a 16-bit field accepts 0 to 65535 and a larger number
// throws.
template <std::unsigned_integral T>
void decodeField(const nlohmann::json& value, const char* key, T& field, std::uint16_t) {
  field = JSONRead::integer<T>(value, key);
}

JSONNode encodedValue(const UUID& id) { return id.text(); }
template <typename T>
JSONNode encodedValue(const T& value) {
  return value;
}

// The id comes first in the list, so a label's warning can name its track.
PersistedTrack decodeTrack(const nlohmann::json& value) {
  const auto& object = JSONRead::object(value, "track");
  PersistedTrack track;
  forEachStoredField(track, [&](const char* key, auto& field, StoredPresence presence) {
    const nlohmann::json* member = JSONRead::optional(object, key);
    // A field that may be left out keeps the value a default-constructed PersistedTrack gives it,
    // whether its key is absent or null.
    if (member == nullptr && presence != StoredPresence::required) return;
    // required() is reached just when the member is absent or null, so here it serves to throw the
    // error that names the key.
    decodeField(member != nullptr ? *member : JSONRead::required(object, key), key, field, track.id);
  });
  return track;
}

// An optional value that is not set, and a mark that is not set, are left out.
JSONNode encodeTrack(const PersistedTrack& track) {
  JSONNode object = JSONNode::object();
  forEachStoredField(track, [&](const char* key, const auto& field, StoredPresence presence) {
    // The type test is made at compile time because the lambda is built for each field type, and a
    // string has no operator for "!field".
    if constexpr (std::is_same_v<std::decay_t<decltype(field)>, bool>) {
      if (presence == StoredPresence::mark && !field) return;
    }
    if constexpr (requires { field.has_value(); }) {
      if (field) object.set(key, encodedValue(*field));
    } else {
      object.set(key, encodedValue(field));
    }
  });
  return object;
}

}  // namespace

PersistedTrack persistedTrack(const Track& track) { return track; }

Track restoredTrack(const PersistedTrack& persisted) {
  Track track;
  // Assigns the stored base part alone; the rest of the Track stays as default construction left
  // it.
  static_cast<PersistedTrack&>(track) = persisted;
  return track;
}

SettingsFile decodeSettingsFile(const nlohmann::json& document) {
  const auto& object = JSONRead::object(document, "settings file");
  SettingsFile file;
  // The number must be present and whole, but is not compared with a known version here.
  file.version = JSONRead::requiredInteger<std::int64_t>(object, "version");
  const auto& tracks = JSONRead::required(object, "tracks");
  // Iterating a JSON object would walk its member values, so without this check "tracks": {} would
  // pass as an empty list.
  if (!tracks.is_array()) throw JSONDecodeError("Value of \"tracks\" is not an array");
  for (const auto& track : tracks) file.tracks.push_back(decodeTrack(track));
  return file;
}

JSONNode encodeSettingsFile(const SettingsFile& file) {
  JSONNode tracks = JSONNode::array();
  for (const auto& track : file.tracks) tracks.push(encodeTrack(track));
  JSONNode object = JSONNode::object();
  object.set("version", file.version).set("tracks", std::move(tracks));
  return object;
}

}  // namespace zx4
