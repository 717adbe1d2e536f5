/*
 * Turns the JSON text of a location request into a typed body: the text is parsed, required to be
 * one object, and its keys are read through helpers that throw on a value they refuse.
 */
#include "api/locations/location_request_bodies.hpp"

#include <nlohmann/json.hpp>

#include "api/request_body.hpp"
#include "settings/json_read.hpp"

namespace zx4 {

LocationBody LocationBody::decode(std::string_view body) {
  const auto document = JSONRead::parse(body);
  const auto& object = JSONRead::object(document, "body");
  LocationBody location{requiredPrintableString(object, "name"), requiredPrintableString(object, "code"),
                        JSONRead::optionalUuid(object, "parentId"), std::nullopt};
  // A null pointer leaves sortOrder at nullopt, so the integer check only judges a value that was
  // sent.
  if (const auto* order = JSONRead::optional(object, "sortOrder")) {
    location.sortOrder = JSONRead::integer<std::int64_t>(*order, "sortOrder");
  }
  return location;
}

LocationConventionBody LocationConventionBody::decode(std::string_view body) {
  const auto document = JSONRead::parse(body);
  return {requiredPrintableString(JSONRead::object(document, "body"), "pattern")};
}

}  // namespace zx4
