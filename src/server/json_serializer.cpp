#include "server/json_serializer.hpp"

#include <cstdint>

#include "common/json/json_text.hpp"

namespace zx4::JSONSerializer {
namespace {

// Writes `value` by its type; false when the type is not one a status object
// carries.
bool appendStatusValue(std::string& out, const std::any& value) {
  if (const auto* v = std::any_cast<std::int64_t>(&value)) return json::appendInteger(out, *v), true;
  if (const auto* v = std::any_cast<long>(&value)) return json::appendInteger(out, *v), true;
  if (const auto* v = std::any_cast<int>(&value)) return json::appendInteger(out, *v), true;
  if (const auto* v = std::any_cast<std::uint32_t>(&value)) return json::appendUnsigned(out, *v), true;
  if (const auto* v = std::any_cast<float>(&value)) return json::appendNumber(out, *v), true;
  if (const auto* v = std::any_cast<double>(&value)) return json::appendNumber(out, *v), true;
  if (const auto* v = std::any_cast<bool>(&value)) return out += (*v ? "true" : "false"), true;
  const std::string* text = std::any_cast<std::string>(&value);
  const char* const* literal = std::any_cast<const char*>(&value);
  if (text == nullptr && literal == nullptr) return false;
  out += '"';
  json::appendEscaped(out, text != nullptr ? std::string_view(*text) : std::string_view(*literal));
  out += '"';
  return true;
}

}  // namespace

std::string serializeError(const std::exception& error) { return serializeErrorMessage(error.what()); }

std::string serializeErrorMessage(std::string_view message) {
  std::string out = "{\"error\": \"";
  json::appendEscaped(out, message);
  out += "\"}";
  return out;
}

std::string serializeStatus(std::string_view status, const StatusFields& additionalFields) {
  std::string out = "{\"status\": \"";
  out += status;
  out += '"';
  for (const auto& [key, value] : additionalFields) {
    std::string member = ", \"" + key + "\": ";
    if (appendStatusValue(member, value)) out += member;
  }
  out += '}';
  return out;
}

std::string serializeSimpleResult(bool success, std::optional<std::string_view> error) {
  std::string out = success ? "{\"success\":true" : "{\"success\":false";
  if (error) {
    out += ",\"error\":\"";
    json::appendEscaped(out, *error);
    out += '"';
  }
  out += '}';
  return out;
}

}  // namespace zx4::JSONSerializer
