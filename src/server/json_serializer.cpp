#include "server/json_serializer.hpp"

#include "common/json/json_text.hpp"

namespace zx4::JSONSerializer {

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
  json::appendFields(out, additionalFields, json::MemberSpacing::spaced);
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
