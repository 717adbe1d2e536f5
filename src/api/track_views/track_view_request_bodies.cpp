/*
 * Decodes the two view bodies with the shared JSON readers, whose exceptions pass through to the
 * caller.
 */
#include "api/track_views/track_view_request_bodies.hpp"

#include <nlohmann/json.hpp>

#include "settings/json_read.hpp"

namespace zx4 {

TrackViewBody TrackViewBody::decode(std::string_view body) {
  const auto document = JSONRead::parse(body);
  const auto& object = JSONRead::object(document, "body");
  TrackViewBody view{JSONRead::requiredString(object, "name"), std::nullopt};
  // A null pointer stands for a missing or null filter and leaves it at none; a filter sent as {}
  // is still decoded.
  if (const auto* filter = JSONRead::optional(object, "filter")) view.filter = decodeTrackViewFilter(*filter);
  return view;
}

TrackViewRenameBody TrackViewRenameBody::decode(std::string_view body) {
  const auto document = JSONRead::parse(body);
  const auto& object = JSONRead::object(document, "body");
  return {JSONRead::requiredString(object, "name")};
}

}  // namespace zx4
