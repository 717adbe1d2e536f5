/*
 * Turns the bus records into JSON nodes and parsed JSON back into records. Both directions are
 * built from the inside out: a file holds buses, a bus holds sources and consumers, and a consumer
 * holds a tagged config. Decoding throws at the first member that does not fit, so a caller never
 * gets a half-filled record. The encoders write the keys the decoders look up, so a key must be
 * changed on both sides together.
 */
#include "buses/bus_json.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "settings/json_read.hpp"

namespace zx4 {
namespace {

// The shortest text of the largest float ("3.4028235e+38") reads as a double
// slightly above it; every double below the midpoint to the next power of
// two still rounds to a finite float, so the file reads back what it wrote.
constexpr double kFloatRoundingLimit =
    static_cast<double>(std::numeric_limits<float>::max()) + 0x1p103;

// Reads the number as a double first, so that a value too large for a float is refused instead of
// being converted.
float requiredFloat(const nlohmann::json& object, std::string_view key) {
  const double wide = JSONRead::number(JSONRead::required(object, key), key);
  // Written as a negated less-than because every comparison with NaN is false: a NaN is refused
  // along with the values that are too large.
  if (!(std::fabs(wide) < kFloatRoundingLimit)) {
    throw JSONDecodeError("Value of \"" + std::string(key) + "\" is not a number that fits a 32-bit float");
  }
  // A double just above the largest float passes the check but may not be cast, as that conversion
  // is undefined in C++. Clamping brings 3.4028235e+38 down to the largest float, and the same
  // holds on the negative side.
  const double largest = std::numeric_limits<float>::max();
  return static_cast<float>(std::clamp(wide, -largest, largest));
}

// The result refers into the parsed document, which must outlive it. An empty array is accepted.
const nlohmann::json& requiredArray(const nlohmann::json& object, std::string_view key) {
  const auto& member = JSONRead::required(object, key);
  if (!member.is_array()) throw JSONDecodeError("Value of \"" + std::string(key) + "\" is not an array");
  return member;
}

// The carried record of a tagged case: {"_0": record}.
const nlohmann::json& carried(const nlohmann::json& value, std::string_view key) {
  return JSONRead::object(JSONRead::required(JSONRead::object(value, key), "_0"), "_0");
}

// Both settings may be missing and then keep the record's defaults: no output labels, and sending
// from bus channel 0. An entry that is not a valid id fails the whole config instead of being
// skipped.
HWOutConfig decodeHWOutConfig(const nlohmann::json& object) {
  HWOutConfig config;
  if (const auto* ids = JSONRead::optional(object, "hwOutputLabelIds")) {
    if (!ids->is_array()) throw JSONDecodeError("Value of \"hwOutputLabelIds\" is not an array");
    for (const auto& id : *ids) config.hwOutputLabelIds.push_back(JSONRead::uuid(id, "hwOutputLabelIds"));
  }
  if (const auto* channel = JSONRead::optional(object, "busChannel")) {
    config.busChannel = JSONRead::integer<std::uint8_t>(*channel, "busChannel");
  }
  return config;
}

// The case is told by the key alone, as in {"hwOut": {"_0": {"busChannel": 2}}}. Other keys beside
// it are ignored.
ConsumerConfig decodeConsumerConfig(const nlohmann::json& value) {
  const auto& object = JSONRead::object(value, "config");
  const bool hasHwOut = object.contains("hwOut");
  // The two tests are equal both when neither key is there and when both are, so this one
  // comparison refuses a config without a case as well as an ambiguous one.
  if (hasHwOut == object.contains("websocketPcm")) {
    throw JSONDecodeError("Invalid number of keys found, expected one.");
  }
  if (hasHwOut) return decodeHWOutConfig(carried(object.at("hwOut"), "hwOut"));
  // The client id must be present, though it may be an empty text, which is what the monitor bus's
  // stream carries.
  const auto& record = carried(object.at("websocketPcm"), "websocketPcm");
  return WebSocketPcmConfig{JSONRead::requiredString(record, "clientId")};
}

// The variant's held case picks the key, not the consumer's type, so what is written always agrees
// with the settings inside it.
JSONNode encodeConsumerConfig(const ConsumerConfig& config) {
  JSONNode record = JSONNode::object();
  const char* key = "hwOut";
  if (const auto* hwOut = std::get_if<HWOutConfig>(&config)) {
    JSONNode ids = JSONNode::array();
    for (const auto& id : hwOut->hwOutputLabelIds) ids.push(id.text());
    record.set("hwOutputLabelIds", std::move(ids)).set("busChannel", hwOut->busChannel);
  } else {
    key = "websocketPcm";
    record.set("clientId", std::get<WebSocketPcmConfig>(config).clientId);
  }
  // Two layers go around the record, the "_0" wrapper and then the case key, because
  // decodeConsumerConfig unwraps them in the opposite order.
  JSONNode wrapper = JSONNode::object();
  wrapper.set("_0", std::move(record));
  JSONNode object = JSONNode::object();
  object.set(key, std::move(wrapper));
  return object;
}

}  // namespace

BusSource decodeBusSource(const nlohmann::json& value) {
  const auto& object = JSONRead::object(value, "source");
  BusSource source;
  source.id = JSONRead::requiredUuid(object, "id");
  source.trackId = JSONRead::requiredInteger<std::uint16_t>(object, "trackId");
  source.gain = requiredFloat(object, "gain");
  source.pan = requiredFloat(object, "pan");
  source.mute = JSONRead::requiredBoolean(object, "mute");
  source.solo = JSONRead::requiredBoolean(object, "solo");
  source.enabled = JSONRead::requiredBoolean(object, "enabled");
  // The match is exact, so "prefader" is refused instead of falling back to the default position.
  const auto position = sendPositionFromText(JSONRead::requiredString(object, "position"));
  if (!position) throw JSONDecodeError("Value of \"position\" is not \"preFader\" or \"postFader\"");
  source.position = *position;
  return source;
}

// Type and config are read separately, and both must be present even though the config's key also
// names a case.
Consumer decodeConsumer(const nlohmann::json& value) {
  const auto& object = JSONRead::object(value, "consumer");
  Consumer consumer;
  consumer.id = JSONRead::requiredUuid(object, "id");
  consumer.name = JSONRead::requiredString(object, "name");
  const auto type = consumerTypeFromText(JSONRead::requiredString(object, "type"));
  if (!type) throw JSONDecodeError("Value of \"type\" is not \"hwOut\" or \"websocketPcm\"");
  consumer.type = *type;
  consumer.enabled = JSONRead::requiredBoolean(object, "enabled");
  consumer.config = decodeConsumerConfig(JSONRead::required(object, "config"));
  return consumer;
}

// Sources and consumers keep their order in the file. One bad entry in either list throws out of
// here and fails the bus.
Bus decodeBus(const nlohmann::json& value) {
  const auto& object = JSONRead::object(value, "bus");
  Bus bus;
  bus.id = JSONRead::requiredUuid(object, "id");
  bus.name = JSONRead::requiredString(object, "name");
  bus.color = JSONRead::optionalString(object, "color");
  bus.channelCount = JSONRead::requiredInteger<std::uint8_t>(object, "channelCount");
  for (const auto& source : requiredArray(object, "sources")) bus.sources.push_back(decodeBusSource(source));
  bus.masterGain = requiredFloat(object, "masterGain");
  bus.masterMute = JSONRead::requiredBoolean(object, "masterMute");
  for (const auto& consumer : requiredArray(object, "consumers")) bus.consumers.push_back(decodeConsumer(consumer));
  // A missing flag leaves the bus unprotected, while one that is present must be a boolean.
  if (const auto* isProtected = JSONRead::optional(object, "protected")) {
    bus.isProtected = JSONRead::boolean(*isProtected, "protected");
  }
  bus.sessionId = JSONRead::optionalUuid(object, "sessionId");
  return bus;
}

// The version is carried over as read; no decision here depends on it.
BusesFile decodeBusesFile(const nlohmann::json& document) {
  const auto& object = JSONRead::object(document, "buses file");
  BusesFile file;
  file.version = JSONRead::requiredInteger<std::int64_t>(object, "version");
  for (const auto& bus : requiredArray(object, "buses")) file.buses.push_back(decodeBus(bus));
  return file;
}

// Every member is written, even one that holds its default, because decodeBusSource requires them
// all.
JSONNode encodeBusSource(const BusSource& source) {
  JSONNode object = JSONNode::object();
  object.set("id", source.id.text())
      .set("trackId", source.trackId)
      .set("gain", source.gain)
      .set("pan", source.pan)
      .set("mute", source.mute)
      .set("solo", source.solo)
      .set("enabled", source.enabled)
      .set("position", sendPositionText(source.position));
  return object;
}

JSONNode encodeConsumer(const Consumer& consumer) {
  JSONNode object = JSONNode::object();
  object.set("id", consumer.id.text())
      .set("name", consumer.name)
      .set("type", consumerTypeText(consumer.type))
      .set("enabled", consumer.enabled)
      .set("config", encodeConsumerConfig(consumer.config));
  return object;
}

// The order of the set calls is the order in which the members are handed to the node; the two
// child lists are built first so that they can be moved in.
JSONNode encodeBus(const Bus& bus) {
  JSONNode sources = JSONNode::array();
  for (const auto& source : bus.sources) sources.push(encodeBusSource(source));
  JSONNode consumers = JSONNode::array();
  for (const auto& consumer : bus.consumers) consumers.push(encodeConsumer(consumer));
  JSONNode object = JSONNode::object();
  object.set("id", bus.id.text()).set("name", bus.name);
  // An unset color is left out, not written as null, and reads back as unset. The session id below
  // is treated the same way.
  if (bus.color) object.set("color", *bus.color);
  object.set("channelCount", bus.channelCount)
      .set("sources", std::move(sources))
      .set("masterGain", bus.masterGain)
      .set("masterMute", bus.masterMute)
      .set("consumers", std::move(consumers))
      .set("protected", bus.isProtected);
  if (bus.sessionId) object.set("sessionId", bus.sessionId->text());
  return object;
}

// An empty list still gives a "buses" array, which decodeBusesFile insists on.
JSONNode encodeBusesFile(const BusesFile& file) {
  JSONNode buses = JSONNode::array();
  for (const auto& bus : file.buses) buses.push(encodeBus(bus));
  JSONNode object = JSONNode::object();
  object.set("version", file.version).set("buses", std::move(buses));
  return object;
}

}  // namespace zx4
