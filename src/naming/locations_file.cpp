/*
 * Converts between the text of the locations file and its in-memory form. Reading parses the text,
 * checks the outer object, then decodes the locations one by one; the first problem throws
 * LocationsFileDecodeError, so a caller gets the whole registry or nothing. Ids are checked for
 * form only: duplicates and parents that do not exist pass through. Writing goes the other way
 * through JSONNode and checks nothing.
 */
#include "naming/locations_file.hpp"

#include <cmath>
#include <limits>
#include <utility>
#include <nlohmann/json.hpp>

#include "settings/json_node.hpp"

namespace zx4 {
namespace {

using nlohmann::json;

// Marked noreturn because callers go on to use the value they have just checked, for example by
// dereferencing an optional.
[[noreturn]] void refuse(const std::string& why) { throw LocationsFileDecodeError(why); }

// `index` counts from zero, so "location 0" in a message is the first array entry. The returned
// reference points into `object`, which must outlive it.
const json& required(const json& object, const char* key, std::size_t index) {
  const auto found = object.find(key);
  if (found == object.end()) {
    refuse("location " + std::to_string(index) + " has no \"" + key + "\"");
  }
  return *found;
}

std::string stringField(const json& object, const char* key, std::size_t index) {
  const auto& value = required(object, key, index);
  if (!value.is_string())
    refuse("\"" + std::string(key) + "\" of location " + std::to_string(index) +
           " is not a string");
  return value.get<std::string>();
}

UUID uuidValue(const json& value, const char* key, std::size_t index) {
  const auto parsed = value.is_string() ? UUID::parse(value.get<std::string>()) : std::nullopt;
  if (!parsed)
    refuse("\"" + std::string(key) + "\" of location " + std::to_string(index) + " is not a UUID");
  return *parsed;
}

// The JSON library keeps a non-negative integer it parses as unsigned, so 5 takes the second
// branch and -5 the first. Unsigned values above the int64 maximum give none instead of wrapping
// to a negative number.
std::optional<std::int64_t> integerValue(const json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_float()) {
    // 3.0 becomes 3 and 3.5 gives none. The limits lie just inside the int64 range, about
    // 9.223e18, so the cast below is always defined; NaN fails the comparison with its own
    // truncation.
    const double number = value.get<double>();
    // An integral number written with a fraction part, such as 3.0.
    if (std::trunc(number) != number || number < -9.2e18 || number > 9.2e18) return {};
    return static_cast<std::int64_t>(number);
  }
  return {};
}

Location decodeLocation(const json& object, std::size_t index) {
  if (!object.is_object()) refuse("location " + std::to_string(index) + " is not an object");
  Location location;
  location.id = uuidValue(required(object, "id", index), "id", index);
  location.name = stringField(object, "name", index);
  location.code = stringField(object, "code", index);
  // A missing or null "parentId" makes the location top-level; a value of another kind must be a
  // UUID or the file is refused.
  if (const auto parent = object.find("parentId"); parent != object.end() && !parent->is_null()) {
    location.parentId = uuidValue(*parent, "parentId", index);
  }
  const auto sortOrder = integerValue(required(object, "sortOrder", index));
  if (!sortOrder)
    refuse("\"sortOrder\" of location " + std::to_string(index) + " is not an integer");
  location.sortOrder = *sortOrder;
  return location;
}

// Keys are set in alphabetical order, the order the file format promises; put a new field in its
// sorted place.
JSONNode encodeLocation(const Location& location) {
  auto object = JSONNode::object();
  object.set("code", location.code);
  object.set("id", location.id.text());
  object.set("name", location.name);
  if (location.parentId) object.set("parentId", location.parentId->text());
  object.set("sortOrder", location.sortOrder);
  return object;
}

}  // namespace

LocationsFile parseLocationsFile(std::string_view text) {
  // The false turns off the parser's exceptions and yields a discarded value instead, so bad JSON
  // reaches callers as the same error type as a bad field.
  const json document = json::parse(text, nullptr, false);
  if (document.is_discarded()) refuse("the file is not valid JSON");
  return decodeLocationsFile(document);
}

// A null "version", "convention" or "locations" counts as missing and leaves the default set by
// LocationsFile.
LocationsFile decodeLocationsFile(const json& document) {
  if (!document.is_object()) refuse("the file does not hold a JSON object");

  LocationsFile file;
  if (const auto version = document.find("version"); version != document.end() && !version->is_null()) {
    const auto number = integerValue(*version);
    if (!number) refuse("\"version\" is not an integer");
    file.version = *number;
  }
  if (const auto convention = document.find("convention");
      convention != document.end() && !convention->is_null()) {
    if (!convention->is_string()) refuse("\"convention\" is not a string");
    const LocationConvention stored(convention->get<std::string>());
    // A convention with an empty pattern is not an error; the default stays in place.
    if (!stored.pattern().empty()) file.convention = stored;
  }
  if (const auto locations = document.find("locations");
      locations != document.end() && !locations->is_null()) {
    if (!locations->is_array()) refuse("\"locations\" is not an array");
    for (std::size_t i = 0; i < locations->size(); ++i) {
      file.locations.push_back(decodeLocation((*locations)[i], i));
    }
  }
  return file;
}

// Writes back the version held in `file`, so a number read from disk survives if the caller
// carries it over.
std::string encodeLocationsFile(const LocationsFile& file) {
  auto locations = JSONNode::array();
  for (const auto& location : file.locations) locations.push(encodeLocation(location));
  auto root = JSONNode::object();
  root.set("convention", file.convention.pattern());
  root.set("locations", std::move(locations));
  root.set("version", file.version);
  return root.pretty();
}

}  // namespace zx4
