/*
 * Writes one screen fact as a JSON object, either as a value inside a larger body or as a text of
 * its own.
 */
#include "api/tls/screen_fact_json.hpp"

namespace zx4::JSONSerializer {

void writeScreenFact(json::JSONWriter& writer, const ScreenFact& fact) {
  writer.beginObject().member("value", fact.value).member("described", fact.described).endObject();
}

std::string serializeScreenFact(const ScreenFact& fact) {
  json::JSONWriter writer;
  writeScreenFact(writer, fact);
  return writer.take();
}

}  // namespace zx4::JSONSerializer
