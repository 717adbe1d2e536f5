/*
 * Writes hardware labels as JSON, either one alone or an input and an output list in one object.
 * Both forms go through writeLabel, so a label looks the same in each.
 */
#include "api/serializers/hw_label_serializer.hpp"

#include "common/json/json_writer.hpp"

namespace zx4::JSONSerializer {
namespace {

// An absent text leaves its key out instead of writing null, so a reader must take a missing key
// as no value.
void writeOptional(json::JSONWriter& writer, std::string_view key, const std::optional<std::string>& text) {
  if (text) writer.member(key, *text);
}

void writeLabel(json::JSONWriter& writer, const HWLabel& label) {
  writer.beginObject()
      .member("id", label.id.text())
      .member("name", label.name)
      .member("hwType", hwTypeText(label.hwType))
      .member("hwIndex", label.hwIndex)
      .member("channelCount", label.channelCount);
  writeOptional(writer, "color", label.color);
  writeOptional(writer, "hwDeviceName", label.hwDeviceName);
  writeOptional(writer, "hwChannelName", label.hwChannelName);
  writer.endObject();
}

// Needs an open object in the writer; an empty list still gives its key with [].
void writeList(json::JSONWriter& writer, std::string_view key, const std::vector<HWLabel>& labels) {
  writer.key(key).beginArray();
  for (const auto& label : labels) writeLabel(writer, label);
  writer.endArray();
}

}  // namespace

std::string serializeHWLabel(const HWLabel& label) {
  json::JSONWriter writer;
  writeLabel(writer, label);
  return writer.take();
}

// The caller's split decides the list a label appears in; hwType is not consulted.
std::string serializeHWLabels(const std::vector<HWLabel>& inputs, const std::vector<HWLabel>& outputs) {
  json::JSONWriter writer;
  writer.beginObject();
  writeList(writer, "inputs", inputs);
  writeList(writer, "outputs", outputs);
  writer.endObject();
  return writer.take();
}

}  // namespace zx4::JSONSerializer
