/*
 * Writes log records as JSON in three forms: a single record, a bare array and a typed batch. Each
 * form is built from writeEntry, so a record reads the same whichever way it is sent, and the
 * records keep the order of the vector.
 */
#include "api/serializers/log_serializer.hpp"

#include "common/json/json_helpers.hpp"
#include "common/json/json_writer.hpp"

namespace zx4::JSONSerializer {
namespace {

// Metadata keys are escaped like their values: the writer's keys are
// literals, these are not.
void writeMetadata(json::JSONWriter& writer, const LogEntryMetadata& metadata) {
  writer.beginObject();
  for (const auto& [key, value] : metadata) writer.escapedKey(key).value(value);
  writer.endObject();
}

void writeEntry(json::JSONWriter& writer, const LogEntry& entry) {
  writer.beginObject()
      .member("id", entry.id)
      .member("ts", JSONHelpers::iso8601(entry.timestamp))
      .member("level", entry.level)
      .member("module", entry.module)
      .member("msg", entry.message);
  // The call to key hands back the writer, so the metadata object becomes the value of "meta"; a
  // record without metadata gets {}.
  writeMetadata(writer.key("meta"), entry.metadata);
  writer.endObject();
}

// Opens with the array itself, so it can stand as the whole text or follow a key, as in the batch.
void writeEntries(json::JSONWriter& writer, const std::vector<LogEntry>& entries) {
  writer.beginArray();
  for (const auto& entry : entries) writeEntry(writer, entry);
  writer.endArray();
}

}  // namespace

std::string serializeLogEntry(const LogEntry& entry) {
  json::JSONWriter writer;
  writeEntry(writer, entry);
  return writer.take();
}

std::string serializeLogs(const std::vector<LogEntry>& entries) {
  json::JSONWriter writer;
  writeEntries(writer, entries);
  return writer.take();
}

std::string serializeLogBatch(const std::vector<LogEntry>& entries) {
  json::JSONWriter writer;
  writer.beginObject().member("type", "logs").key("entries");
  writeEntries(writer, entries);
  writer.endObject();
  return writer.take();
}

}  // namespace zx4::JSONSerializer
