#pragma once
// Request bodies that are one JSON object, read with the strict readers of
// settings/json_read.hpp; the reader's sentence becomes the family's own
// refusal. Names and labels are read with the printable readers below.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "settings/json_read.hpp"

namespace zx4 {

// `read` takes the body's object; a JSONDecodeError from parsing or reading
// is thrown on as `refuse(sentence)`.
template <typename Read, typename Refuse>
auto readObjectBody(std::string_view body, Read read, Refuse refuse) {
  try {
    const nlohmann::json document = JSONRead::parse(body);
    return read(JSONRead::object(document, "Body"));
  } catch (const JSONDecodeError& error) {
    throw refuse(error.what());
  }
}

// A name or label that the request stores: a string without control
// characters (ControlCharacterError, which answers 400, names `key`).
std::string printableString(const nlohmann::json& value, std::string_view key);
inline std::string requiredPrintableString(const nlohmann::json& object, std::string_view key) {
  return printableString(JSONRead::required(object, key), key);
}
// None when the key is absent or null.
std::optional<std::string> optionalPrintableString(const nlohmann::json& object, std::string_view key);

}  // namespace zx4
