/*
 * Writes the status member first, then the additional fields, so an empty list leaves an object
 * with status alone.
 */
#include "server/json_serializer.hpp"

#include "common/json/json_writer.hpp"

namespace zx4::JSONSerializer {

std::string serializeStatus(std::string_view status, const StatusFields& additionalFields) {
  json::JSONWriter writer;
  writer.beginObject(json::Layout::spaced).member("status", status).fields(additionalFields).endObject();
  return writer.take();
}

}  // namespace zx4::JSONSerializer
