/*
 * Wraps the serialized list of views in the shared state message under the key "views".
 */
#include "api/track_views/track_view_messages.hpp"

#include "api/live/state_messages.hpp"
#include "api/serializers/track_view_serializer.hpp"

namespace zx4 {

std::string trackViewsStateMessage(const std::vector<TrackView>& views) {
  return stateMessage("views", JSONSerializer::serializeTrackViews(views));
}

}  // namespace zx4
