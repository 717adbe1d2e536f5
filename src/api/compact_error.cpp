#include "api/compact_error.hpp"

#include "common/json/json_writer.hpp"

namespace zx4 {

HttpResponse compactError(HttpStatus status, std::string_view message) {
  json::JsonWriter writer;
  writer.beginObject().member("error", message).endObject();
  return HttpResponse::json(status, writer.take());
}

}  // namespace zx4
