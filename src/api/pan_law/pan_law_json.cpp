/*
 * Writes the law in force followed by the list of choices. The list is the same whichever law is
 * in force, and its values come from panLawText, as "panLaw" does, so a client can match the two.
 */
#include "api/pan_law/pan_law_json.hpp"

#include "common/json/json_writer.hpp"

namespace zx4::PanLawRoutes {

std::string serializePanLaw(PanLaw law) {
  json::JSONWriter writer;
  writer.beginObject().member("panLaw", panLawText(law)).member("displayName", panLawDisplayName(law));
  writer.key("options").beginArray();
  for (const PanLaw option : kAllPanLaws) {
    writer.beginObject().member("value", panLawText(option)).member("label", panLawDisplayName(option)).endObject();
  }
  writer.endArray().endObject();
  return writer.take();
}

}  // namespace zx4::PanLawRoutes
