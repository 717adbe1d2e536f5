#include "api/tracks/track_messages.hpp"

#include "api/live/report_serializers.hpp"
#include "api/live/state_messages.hpp"
#include "api/serializers/track_serializer.hpp"

namespace zx4 {

std::string trackCreatedStateMessage(const Track& track) {
  return R"({"type":"state","event":"track_created","track":)" + JSONSerializer::serializeTrack(track) + "}";
}

std::string trackNamingStateMessage(const TrackNamingReport& report) {
  return stateMessage("trackNaming", JSONSerializer::serializeTrackNamingReport(report));
}

}  // namespace zx4
