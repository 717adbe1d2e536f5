/*
 * Reads strings from request bodies and refuses control characters in them.
 */
#include "api/request_body.hpp"

#include "common/text/control_character_error.hpp"

namespace zx4 {

std::string printableString(const nlohmann::json& value, std::string_view key) {
  std::string text = JSONRead::string(value, key);
  requirePrintable(text, key);
  return text;
}

// Null counts as absent; an empty string is still handed on as a given value.
std::optional<std::string> optionalPrintableString(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* member = JSONRead::optional(object, key);
  if (member == nullptr) return std::nullopt;
  return printableString(*member, key);
}

}  // namespace zx4
