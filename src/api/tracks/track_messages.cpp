#include "api/tracks/track_messages.hpp"

#include "api/live/report_serializers.hpp"
#include "api/live/state_messages.hpp"
#include "api/serializers/track_serializer.hpp"
#include "common/json/json_writer.hpp"

namespace zx4 {

std::string trackCreatedStateMessage(const Track& track) {
  json::JsonWriter writer;
  writer.beginObject().member("type", "state").member("event", "track_created");
  writer.key("track").raw(JSONSerializer::serializeTrack(track));
  return writer.endObject().take();
}

std::string trackNamingStateMessage(const TrackNamingReport& report) {
  return stateMessage("trackNaming", JSONSerializer::serializeTrackNamingReport(report));
}

}  // namespace zx4
