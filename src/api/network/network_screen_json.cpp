/*
 * Turns the report's two facts into one object: each key is written first, and writeScreenFact
 * then supplies the value that belongs to it.
 */
#include "api/network/network_screen_json.hpp"

#include "api/tls/screen_fact_json.hpp"
#include "common/json/json_writer.hpp"

namespace zx4::JSONSerializer {

std::string serializeNetworkScreen(const NetworkScreenReport& report) {
  json::JSONWriter writer;
  writer.beginObject().key("method");
  writeScreenFact(writer, report.method);
  writer.key("addresses");
  writeScreenFact(writer, report.addresses);
  writer.endObject();
  return writer.take();
}

}  // namespace zx4::JSONSerializer
