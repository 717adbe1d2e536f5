#pragma once
// Request bodies that are one JSON object, read with the strict readers of
// settings/json_read.hpp; the reader's sentence becomes the family's own
// refusal.

#include <nlohmann/json.hpp>

#include <string_view>

#include "settings/json_read.hpp"

namespace zx4 {

// `read` takes the body's object; a JsonDecodeError from parsing or reading
// is thrown on as `refuse(sentence)`.
template <typename Read, typename Refuse>
auto readObjectBody(std::string_view body, Read read, Refuse refuse) {
  try {
    const nlohmann::json document = JsonRead::parse(body);
    return read(JsonRead::object(document, "Body"));
  } catch (const JsonDecodeError& error) {
    throw refuse(error.what());
  }
}

}  // namespace zx4
