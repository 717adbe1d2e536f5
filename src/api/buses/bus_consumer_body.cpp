/*
 * Reads the JSON body of a new consumer in one pass, from parseConsumer down through small readers
 * that take one key each. The type is read before the configuration, because it decides which keys
 * the configuration reader looks for. A reader either falls back to a default or throws, so no
 * half-filled consumer leaves here.
 */
#include "api/buses/bus_consumer_body.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/buses/bus_body_errors.hpp"
#include "common/text/control_character_error.hpp"
#include "settings/json_read.hpp"

namespace zx4 {
namespace {

// A parse failure is rethrown as the bus family's own error, which carries status 400.
nlohmann::json parsed(std::string_view body) {
  try {
    return JSONRead::parse(body);
  } catch (const JSONDecodeError& error) {
    throw BusBodyError::undecodable(error.what());
  }
}

UUID idOf(const nlohmann::json& object) {
  const auto found = object.find("id");
  if (found != object.end() && found->is_string()) {
    // Text that is no UUID falls through to a random id, just as a missing or non-string id does.
    if (const auto id = UUID::parse(found->get<std::string>())) return *id;
  }
  return UUID::random();
}

ConsumerType typeOf(const nlohmann::json& object) {
  const auto found = object.find("type");
  if (found == object.end() || !found->is_string()) throw BusBodyError::missingField("type");
  const auto type = consumerTypeFromText(found->get<std::string>());
  // An unknown word is reported as a missing "type", with the same sentence as an absent one.
  if (!type) throw BusBodyError::missingField("type");
  return *type;
}

// The configuration object, or the object under the type's own name in it.
const nlohmann::json& settingsOf(const nlohmann::json& config, std::string_view typeName) {
  // For hwOut, {"hwOut":{"busChannel":2}} and {"busChannel":2} read alike. The result refers into
  // `config`, which must outlive it.
  const auto inner = config.find(typeName);
  if (inner != config.end() && inner->is_object()) return *inner;
  return config;
}

std::vector<UUID> labelIdsOf(const nlohmann::json& settings) {
  std::vector<UUID> ids;
  const auto found = settings.find("hwOutputLabelIds");
  if (found == settings.end() || !found->is_array()) return ids;
  for (const auto& element : *found) {
    // One element that is no string empties the whole list, while a string that is no UUID is
    // merely skipped.
    if (!element.is_string()) return {};
    if (const auto id = UUID::parse(element.get<std::string>())) ids.push_back(*id);
  }
  return ids;
}

// An integer out of range is refused rather than wrapped; any other value
// means channel 0.
std::uint8_t busChannelOf(const nlohmann::json& settings) {
  const auto found = settings.find("busChannel");
  // 3.0 and "3" are no JSON integers and give 0; 256 is one, so it reaches the range check and is
  // refused.
  if (found == settings.end() || !found->is_number_integer()) return 0;
  try {
    return JSONRead::integer<std::uint8_t>(*found, "busChannel");
  } catch (const JSONDecodeError& error) {
    throw BusBodyError::undecodable(error.what());
  }
}

ConsumerConfig configOf(const nlohmann::json& config, ConsumerType type) {
  const nlohmann::json& settings = settingsOf(config, consumerTypeText(type));
  if (type == ConsumerType::websocketPcm) {
    const auto clientId = settings.find("clientId");
    const bool given = clientId != settings.end() && clientId->is_string();
    WebSocketPcmConfig pcm{given ? clientId->get<std::string>() : std::string()};
    requirePrintable(pcm.clientId, "clientId");
    return pcm;
  }
  return HWOutConfig{labelIdsOf(settings), busChannelOf(settings)};
}

}  // namespace

Consumer parseConsumer(std::string_view body) {
  const nlohmann::json document = parsed(body);
  if (!document.is_object()) throw BusBodyError::invalidJSON();
  Consumer consumer;
  consumer.id = idOf(document);
  const auto name = document.find("name");
  if (name == document.end() || !name->is_string()) throw BusBodyError::missingField("name");
  consumer.name = name->get<std::string>();
  requirePrintable(consumer.name, "name");
  consumer.type = typeOf(document);
  const auto enabled = document.find("enabled");
  // Only a literal false disables: an absent key, null, 0 or "false" all leave the consumer
  // enabled.
  consumer.enabled = enabled == document.end() || !enabled->is_boolean() || enabled->get<bool>();
  const auto config = document.find("config");
  if (config == document.end() || !config->is_object()) throw BusBodyError::missingField("config");
  consumer.config = configOf(*config, consumer.type);
  return consumer;
}

}  // namespace zx4
