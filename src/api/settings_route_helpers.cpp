/*
 * Reads the body of a settings PATCH key by key. parsePatchBody yields the object or throws; the
 * value readers then look up one key each through member and answer with nothing where the key or
 * its type does not fit. The nullable readers also tell an absent key from an unusable value, and
 * patchErrorResponse turns an exception into the 400 answer.
 */
#include "api/settings_route_helpers.hpp"

#include <nlohmann/json.hpp>

#include "common/json/json_writer.hpp"
#include "settings/json_read.hpp"

namespace zx4::SettingsRouteHelpers {
namespace {

// The pointer refers into the given object and is valid only while that object lives unchanged. A
// key present with null gives a pointer to a null value, not nullptr, and the nullable readers
// depend on that difference.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  if (found == object.end()) return nullptr;
  return &*found;
}

}  // namespace

nlohmann::json parsePatchBody(std::string_view body) {
  nlohmann::json document = JSONRead::parse(body);
  if (document.is_object()) return document;
  if (document.is_array()) throw BadJSON::notADictionary();
  throw JSONDecodeError("Invalid JSON: the top level must be an object");
}

std::optional<float> floatValue(const nlohmann::json& object, std::string_view key) {
  const auto wide = doubleValue(object, key);
  if (!wide) return std::nullopt;
  return static_cast<float>(*wide);
}

std::optional<double> doubleValue(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  // The type is tested first because get throws on a value of another type, such as a string.
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<std::int64_t> intValue(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  return JSONRead::wholeNumber(*value);
}

std::optional<bool> boolValue(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<std::string> string(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

NullableUpdate<std::string> nullableString(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr) return NullableUpdate<std::string>::unchanged();
  // For one key, {} leaves the setting, null, 7 or "" clears it, and "a" sets it.
  if (!value->is_string() || value->get_ref<const std::string&>().empty()) {
    return NullableUpdate<std::string>::cleared();
  }
  return NullableUpdate<std::string>::set(value->get<std::string>());
}

NullableUpdate<std::uint64_t> nullableUInt64(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr) return NullableUpdate<std::uint64_t>::unchanged();
  const auto number = JSONRead::wholeUnsigned(*value);
  // Zero counts as no value: 5 sets the setting, while 0 or "5" clears it.
  if (!number || *number == 0) return NullableUpdate<std::uint64_t>::cleared();
  return NullableUpdate<std::uint64_t>::set(*number);
}

HTTPResponse patchErrorResponse(const std::exception& error) {
  json::JSONWriter writer;
  writer.beginObject().member("error", "Invalid request: " + std::string(error.what())).endObject();
  return HTTPResponse::json(HTTPStatuses::badRequest, writer.take());
}

}  // namespace zx4::SettingsRouteHelpers
