/*
 * Builds the small error and result objects as text, each through a JSONWriter of its own that
 * escapes the message and hands over the finished string with take().
 */
#include "common/json/error_objects.hpp"

#include "common/json/json_writer.hpp"

namespace zx4::JSONSerializer {

std::string serializeError(const std::exception& error) { return serializeErrorMessage(error.what()); }

std::string serializeErrorMessage(std::string_view message) {
  json::JSONWriter writer;
  writer.beginObject(json::Layout::spaced).member("error", message).endObject();
  return writer.take();
}

std::string serializeSimpleResult(bool success, std::optional<std::string_view> error) {
  json::JSONWriter writer;
  writer.beginObject().member("success", success);
  // A present but empty text still writes the member; only an absent one drops it.
  if (error) writer.member("error", *error);
  writer.endObject();
  return writer.take();
}

}  // namespace zx4::JSONSerializer
