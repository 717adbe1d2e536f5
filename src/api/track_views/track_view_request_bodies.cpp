#include "api/track_views/track_view_request_bodies.hpp"

#include <nlohmann/json.hpp>

#include "settings/json_read.hpp"

namespace zx4 {

TrackViewBody TrackViewBody::decode(std::string_view body) {
  const auto document = JsonRead::parse(body);
  const auto& object = JsonRead::object(document, "body");
  TrackViewBody view{JsonRead::requiredString(object, "name"), std::nullopt};
  if (const auto* filter = JsonRead::optional(object, "filter")) view.filter = decodeTrackViewFilter(*filter);
  return view;
}

TrackViewRenameBody TrackViewRenameBody::decode(std::string_view body) {
  const auto document = JsonRead::parse(body);
  const auto& object = JsonRead::object(document, "body");
  return {JsonRead::requiredString(object, "name")};
}

}  // namespace zx4
