/*
 * Writes saved track views as JSON, one alone or several in a bare array. Both go through
 * writeView, which nests the filter's three lists and its search text in an object of their own.
 */
#include "api/serializers/track_view_serializer.hpp"

#include "common/json/json_writer.hpp"

namespace zx4::JSONSerializer {
namespace {

// Needs an open object; an empty list is written as [], so the key stays.
void writeStringList(json::JSONWriter& writer, std::string_view key, const std::vector<std::string>& entries) {
  writer.key(key).beginArray();
  for (const auto& entry : entries) writer.value(entry);
  writer.endArray();
}

void writeView(json::JSONWriter& writer, const TrackView& view) {
  writer.beginObject()
      .member("id", view.id.text())
      .member("name", view.name)
      // sortOrder precedes the filter, unlike the record's field order.
      .member("sortOrder", view.sortOrder);
  writer.key("filter").beginObject();
  writeStringList(writer, "locations", view.filter.locations);
  writeStringList(writer, "languages", view.filter.languages);
  writeStringList(writer, "states", view.filter.states);
  // This closes the filter only; the view itself is closed by the next statement, and a member
  // added between the two would belong to the view.
  writer.member("search", view.filter.search).endObject();
  writer.endObject();
}

}  // namespace

std::string serializeTrackView(const TrackView& view) {
  json::JSONWriter writer;
  writeView(writer, view);
  return writer.take();
}

std::string serializeTrackViews(const std::vector<TrackView>& views) {
  json::JSONWriter writer;
  writer.beginArray();
  for (const auto& view : views) writeView(writer, view);
  writer.endArray();
  return writer.take();
}

}  // namespace zx4::JSONSerializer
