/*
 * Turns buses, with their sources and consumers, into JSON text. The write functions in the
 * unnamed namespace each append one complete object to a writer they are given, which lets them
 * nest: a bus writes its sources and consumers, and a consumer writes its configuration. The
 * public functions create a writer, call the matching write function and take the text, so a
 * source or consumer has the same form alone as inside a bus.
 */
#include "api/serializers/bus_serializer.hpp"

#include <type_traits>
#include <variant>

#include "common/json/json_writer.hpp"

namespace zx4::JSONSerializer {
namespace {

// The position goes out as the text from sendPositionText, not as the stored value.
void writeSource(json::JSONWriter& writer, const BusSource& source) {
  writer.beginObject()
      .member("id", source.id.text())
      .member("trackId", source.trackId)
      .member("gain", source.gain)
      .member("pan", source.pan)
      .member("mute", source.mute)
      .member("solo", source.solo)
      .member("enabled", source.enabled)
      .member("position", sendPositionText(source.position))
      .endObject();
}

void writeConfig(json::JSONWriter& writer, const ConsumerConfig& config) {
  writer.beginObject();
  // The alternative held by the variant picks the members, and its "type" text is fixed here for
  // each branch.
  std::visit(
      [&writer](const auto& settings) {
        using Settings = std::decay_t<decltype(settings)>;
        if constexpr (std::is_same_v<Settings, HWOutConfig>) {
          writer.member("type", "hwOut").key("hwOutputLabelIds").beginArray();
          for (const auto& label : settings.hwOutputLabelIds) writer.value(label.text());
          writer.endArray().member("busChannel", settings.busChannel);
        } else {
          // This branch takes every alternative other than HWOutConfig, so a new kind of
          // configuration needs its own branch above or it would be labelled "websocketPcm".
          writer.member("type", "websocketPcm").member("clientId", settings.clientId);
        }
      },
      config);
  writer.endObject();
}

void writeConsumer(json::JSONWriter& writer, const Consumer& consumer) {
  writer.beginObject()
      .member("id", consumer.id.text())
      .member("name", consumer.name)
      // The consumer's own type, whatever kind its configuration holds.
      .member("type", consumerTypeText(consumer.type))
      .member("enabled", consumer.enabled);
  // The key must be followed directly by its value, which is the object writeConfig opens and
  // closes.
  writer.key("config");
  writeConfig(writer, consumer.config);
  writer.endObject();
}

void writeBus(json::JSONWriter& writer, const Bus& bus, std::optional<std::uint16_t> slot) {
  writer.beginObject()
      .member("id", bus.id.text())
      .member("name", bus.name)
      .member("channelCount", bus.channelCount)
      .member("masterGain", bus.masterGain)
      .member("masterMute", bus.masterMute)
      .member("protected", bus.isProtected);
  writer.key("sources").beginArray();
  for (const auto& source : bus.sources) writeSource(writer, source);
  writer.endArray().key("consumers").beginArray();
  for (const auto& consumer : bus.consumers) writeConsumer(writer, consumer);
  writer.endArray();
  if (bus.color) writer.member("color", *bus.color);
  // The test is whether a slot is present, not its number, so slot 0 is still written.
  if (slot) writer.member("slot", *slot);
  if (bus.sessionId) writer.member("sessionId", bus.sessionId->text());
  writer.endObject();
}

}  // namespace

std::string serializeBusSource(const BusSource& source) {
  json::JSONWriter writer;
  writeSource(writer, source);
  return writer.take();
}

std::string serializeConsumerConfig(const ConsumerConfig& config) {
  json::JSONWriter writer;
  writeConfig(writer, config);
  return writer.take();
}

std::string serializeConsumer(const Consumer& consumer) {
  json::JSONWriter writer;
  writeConsumer(writer, consumer);
  return writer.take();
}

std::string serializeBus(const Bus& bus, std::optional<std::uint16_t> slot) {
  json::JSONWriter writer;
  writeBus(writer, bus, slot);
  return writer.take();
}

std::string serializeBuses(const std::vector<Bus>& buses, const std::map<UUID, std::uint16_t>& slots) {
  json::JSONWriter writer;
  writer.beginObject().key("buses").beginArray();
  for (const auto& bus : buses) {
    const auto found = slots.find(bus.id);
    // A bus without an entry in the map is written without "slot". With buses A and B and a map
    // holding only A at 3, A gets "slot":3, B gets none and "count" is 2. Map entries for buses
    // outside the list are ignored.
    writeBus(writer, bus, found == slots.end() ? std::nullopt : std::optional(found->second));
  }
  writer.endArray().member("count", buses.size()).endObject();
  return writer.take();
}

}  // namespace zx4::JSONSerializer
