/*
 * Decodes the JSON bodies that create or patch a bus or a send. Each decoder hands readObjectBody
 * a reader for the object and refuseBusBody to word the refusal. Create bodies become structs
 * whose optional fields remember what was absent; patch bodies become lists that hold one change
 * per key given. The list order is fixed by the code, not by the order of keys in the body.
 */
#include "api/buses/bus_request_bodies.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "api/buses/bus_body_errors.hpp"
#include "api/request_body.hpp"
#include "settings/json_read.hpp"

namespace zx4 {
namespace {

BusBodyError refuseBusBody(const char* sentence) { return BusBodyError::undecodable(sentence); }

// "preFader" and "postFader" decode; any other word does not.
SendPosition sendPositionOf(const nlohmann::json& value) {
  const std::string word = JSONRead::string(value, "position");
  const auto decoded = sendPositionFromText(word);
  // Thrown as a decode error, like those of the JSON readers, so an unknown word is refused as an
  // undecodable body. "preFader" passes here and is turned down by postFaderOnly with its own
  // sentence.
  if (!decoded) throw JSONDecodeError("Value of \"position\" is neither \"preFader\" nor \"postFader\"");
  return *decoded;
}

// The sums are taken after the fader only.
SendPosition postFaderOnly(SendPosition decoded) {
  if (decoded == SendPosition::preFader) throw BusBodyError::preFaderNotSupported();
  return decoded;
}

// No value keeps "not given" apart from a given 0, so that makeSource can choose the default.
std::optional<float> optionalFloat(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* member = JSONRead::optional(object, key);
  if (member == nullptr) return std::nullopt;
  return JSONRead::float32(*member, key);
}

std::optional<bool> optionalBoolean(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* member = JSONRead::optional(object, key);
  if (member == nullptr) return std::nullopt;
  return JSONRead::boolean(*member, key);
}

}  // namespace

BusCreateRequest BusCreateRequest::decode(std::string_view body) {
  return readObjectBody(body, [](const nlohmann::json& object) {
    BusCreateRequest request;
    request.name = requiredPrintableString(object, "name");
    // Without the key, the request keeps the count it was constructed with.
    if (const nlohmann::json* count = JSONRead::optional(object, "channelCount")) {
      // The target type sets the range: 255 fits, 256 is refused rather than wrapped to 0.
      request.channelCount = JSONRead::integer<std::uint8_t>(*count, "channelCount");
    }
    request.color = optionalPrintableString(object, "color");
    return request;
  }, refuseBusBody);
}

BusSourceCreateRequest BusSourceCreateRequest::decode(std::string_view body) {
  BusSourceCreateRequest request = readObjectBody(body, [](const nlohmann::json& object) {
    BusSourceCreateRequest read;
    // The one key a send must have; its range ends at 65535.
    read.trackId = JSONRead::requiredInteger<std::uint16_t>(object, "trackId");
    read.gain = optionalFloat(object, "gain");
    read.pan = optionalFloat(object, "pan");
    read.mute = optionalBoolean(object, "mute");
    read.solo = optionalBoolean(object, "solo");
    read.enabled = optionalBoolean(object, "enabled");
    if (const nlohmann::json* word = JSONRead::optional(object, "position")) read.position = sendPositionOf(*word);
    return read;
  }, refuseBusBody);
  // Checked after the whole object has been read, so a wrong type in any other key is reported
  // before an unsupported position.
  if (request.position) postFaderOnly(*request.position);
  return request;
}

// Every call draws a new id, so one request must be turned into a send once and that value reused
// for both the service and the answer.
BusSource BusSourceCreateRequest::makeSource() const {
  BusSource source;
  source.id = UUID::random();
  source.trackId = trackId;
  source.gain = gain.value_or(0.0f);
  // A pan outside the range is pulled to its edge rather than refused: 1.5 becomes 1 and -3
  // becomes -1. The gain is taken as given.
  source.pan = std::clamp(pan.value_or(0.0f), -1.0f, 1.0f);
  source.mute = mute.value_or(false);
  source.solo = solo.value_or(false);
  // The one flag that defaults to true: a body with only "trackId" makes a send that is enabled,
  // unmuted and not soloed.
  source.enabled = enabled.value_or(true);
  source.position = position.value_or(SendPosition::postFader);
  return source;
}

BusPatchBody BusPatchBody::decode(std::string_view body) {
  return readObjectBody(body, [](const nlohmann::json& object) {
    BusPatchBody patch;
    auto& changes = patch.changes;
    if (const nlohmann::json* name = JSONRead::changed(object, "name")) {
      // The alternative is named by its type because the value alone would not tell: masterMute
      // and protected both carry a boolean.
      changes.emplace_back(std::in_place_type<BusChanges::Name>, printableString(*name, "name"));
    }
    // The one key where null means something: no colour.
    if (const auto color = object.find("color"); color != object.end()) {
      // A null adds a change that holds no colour, while an absent key adds no change at all.
      changes.emplace_back(std::in_place_type<BusChanges::Color>, optionalPrintableString(object, "color"));
    }
    if (const nlohmann::json* count = JSONRead::changed(object, "channelCount")) {
      changes.emplace_back(std::in_place_type<BusChanges::ChannelCount>, JSONRead::integer<std::uint8_t>(*count, "channelCount"));
    }
    if (const nlohmann::json* gain = JSONRead::changed(object, "masterGain")) {
      changes.emplace_back(std::in_place_type<BusChanges::MasterGain>, JSONRead::float32(*gain, "masterGain"));
    }
    if (const nlohmann::json* mute = JSONRead::changed(object, "masterMute")) {
      changes.emplace_back(std::in_place_type<BusChanges::MasterMute>, JSONRead::boolean(*mute, "masterMute"));
    }
    if (const nlohmann::json* flag = JSONRead::changed(object, "protected")) {
      changes.emplace_back(std::in_place_type<BusChanges::Protected>, JSONRead::boolean(*flag, "protected"));
    }
    return patch;
  }, refuseBusBody);
}

BusSourcePatchBody BusSourcePatchBody::decode(std::string_view body) {
  return readObjectBody(body, [](const nlohmann::json& object) {
    BusSourcePatchBody patch;
    auto& changes = patch.changes;
    // A body of {"mute":true,"gain":-3} gives two changes, Gain{-3} and then Mute{true}; {} gives
    // an empty list.
    if (const nlohmann::json* gain = JSONRead::changed(object, "gain")) {
      changes.push_back(BusSourceChanges::Gain{JSONRead::float32(*gain, "gain")});
    }
    if (const nlohmann::json* pan = JSONRead::changed(object, "pan")) {
      changes.push_back(BusSourceChanges::Pan{JSONRead::float32(*pan, "pan")});
    }
    if (const nlohmann::json* mute = JSONRead::changed(object, "mute")) {
      changes.push_back(BusSourceChanges::Mute{JSONRead::boolean(*mute, "mute")});
    }
    if (const nlohmann::json* solo = JSONRead::changed(object, "solo")) {
      changes.push_back(BusSourceChanges::Solo{JSONRead::boolean(*solo, "solo")});
    }
    if (const nlohmann::json* enabled = JSONRead::changed(object, "enabled")) {
      changes.push_back(BusSourceChanges::Enabled{JSONRead::boolean(*enabled, "enabled")});
    }
    if (const nlohmann::json* word = JSONRead::changed(object, "position")) {
      // The word is decoded first and then held to post-fader, so a Position change in the list
      // can only be postFader.
      changes.push_back(BusSourceChanges::Position{postFaderOnly(sendPositionOf(*word))});
    }
    return patch;
  }, refuseBusBody);
}

}  // namespace zx4
