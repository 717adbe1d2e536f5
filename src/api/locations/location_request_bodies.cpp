#include "api/locations/location_request_bodies.hpp"

#include <nlohmann/json.hpp>

#include "api/request_body.hpp"
#include "settings/json_read.hpp"

namespace zx4 {

LocationBody LocationBody::decode(std::string_view body) {
  const auto document = JsonRead::parse(body);
  const auto& object = JsonRead::object(document, "body");
  LocationBody location{requiredPrintableString(object, "name"), requiredPrintableString(object, "code"),
                        JsonRead::optionalUuid(object, "parentId"), std::nullopt};
  if (const auto* order = JsonRead::optional(object, "sortOrder")) {
    location.sortOrder = JsonRead::integer<std::int64_t>(*order, "sortOrder");
  }
  return location;
}

LocationConventionBody LocationConventionBody::decode(std::string_view body) {
  const auto document = JsonRead::parse(body);
  return {JsonRead::requiredString(JsonRead::object(document, "body"), "pattern")};
}

}  // namespace zx4
