/*
 * Converts track views between JSON and their structs, and cleans the texts of a filter. Decoding
 * checks types but neither trims nor removes duplicates; that is left to cleanedCopy(), which a
 * caller applies separately. Encoding writes every key, even for empty lists, while decoding also
 * accepts files where optional keys are missing.
 */
#include "settings/track_view.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "common/text/unicode_text.hpp"
#include "settings/json_read.hpp"

namespace zx4 {
namespace {

// A missing key gives an empty list. Entries keep their stored spelling, blanks and repeats
// included.
std::vector<std::string> stringList(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* member = JSONRead::optional(object, key);
  if (member == nullptr) return {};
  if (!member->is_array()) throw JSONDecodeError("Value of \"" + std::string(key) + "\" is not an array");
  std::vector<std::string> entries;
  for (const auto& entry : *member) entries.push_back(JSONRead::string(entry, key));
  return entries;
}

}  // namespace

TrackViewFilter decodeTrackViewFilter(const nlohmann::json& value) {
  const auto& object = JSONRead::object(value, "filter");
  TrackViewFilter filter;
  filter.locations = stringList(object, "locations");
  filter.languages = stringList(object, "languages");
  filter.states = stringList(object, "states");
  filter.search = JSONRead::optionalString(object, "search").value_or("");
  return filter;
}

namespace {

// Only the identifier and the name are required; without the other keys the filter stays empty and
// the sort order 0.
TrackView decodeView(const nlohmann::json& value) {
  const auto& object = JSONRead::object(value, "view");
  TrackView view;
  view.id = JSONRead::requiredUuid(object, "id");
  view.name = JSONRead::requiredString(object, "name");
  if (const auto* filter = JSONRead::optional(object, "filter")) view.filter = decodeTrackViewFilter(*filter);
  if (const auto* sortOrder = JSONRead::optional(object, "sortOrder")) {
    view.sortOrder = JSONRead::integer<std::int64_t>(*sortOrder, "sortOrder");
  }
  return view;
}

JSONNode stringArray(const std::vector<std::string>& entries) {
  JSONNode array = JSONNode::array();
  for (const auto& entry : entries) array.push(entry);
  return array;
}

JSONNode encodeView(const TrackView& view) {
  JSONNode filter = JSONNode::object();
  filter.set("locations", stringArray(view.filter.locations))
      .set("languages", stringArray(view.filter.languages))
      .set("states", stringArray(view.filter.states))
      .set("search", view.filter.search);
  JSONNode object = JSONNode::object();
  object.set("id", view.id.text()).set("name", view.name).set("filter", std::move(filter)).set("sortOrder", view.sortOrder);
  return object;
}

}  // namespace

// {" ORI ", "", "ORI", "FR"} becomes {"ORI", "FR"}. Duplicates are compared in composed form, so
// an accented letter written as one code point equals the same letter written with a combining
// mark; the spelling that came first is the one kept.
std::vector<std::string> TrackViewFilter::cleaned(const std::vector<std::string>& entries) {
  std::vector<std::string> kept;
  std::vector<std::string> keptComposed;
  for (const auto& entry : entries) {
    std::string trimmed = UnicodeText::trimmed(entry);
    if (trimmed.empty()) continue;
    // Composed before trimmed is moved into the result below.
    std::string composed = UnicodeText::composed(trimmed);
    if (std::find(keptComposed.begin(), keptComposed.end(), composed) != keptComposed.end()) continue;
    kept.push_back(std::move(trimmed));
    keptComposed.push_back(std::move(composed));
  }
  return kept;
}

TrackViewFilter TrackViewFilter::cleanedCopy() const {
  // The values follow the declaration order of the struct's members; three of them share a type,
  // so a swap would still compile.
  return {cleaned(locations), cleaned(languages), cleaned(states), UnicodeText::trimmed(search)};
}

// Identifiers are random on each call, so a caller has to store the result for them to stay the
// same. The sort orders 0 to 3 keep the views in this order.
std::vector<TrackView> TrackView::shipped() {
  return {
      {UUID::random(), "Tout", {}, 0},
      {UUID::random(), "ORI", {{}, {"language:ORI"}, {}, ""}, 1},
      {UUID::random(), "Arm\u00e9es", {{}, {}, {"state:armed"}, ""}, 2},
      {UUID::random(), "En enregistrement", {{}, {}, {"state:recording"}, ""}, 3},
  };
}

// A missing version reads as 1 and missing views as an empty list. The version is passed on
// without being compared to anything, and one view that fails to decode fails the whole read.
TrackViewsFile decodeTrackViewsFile(const nlohmann::json& document) {
  const auto& object = JSONRead::object(document, "views file");
  TrackViewsFile file;
  if (const auto* version = JSONRead::optional(object, "version")) {
    file.version = JSONRead::integer<std::int64_t>(*version, "version");
  }
  if (const auto* views = JSONRead::optional(object, "views")) {
    if (!views->is_array()) throw JSONDecodeError("Value of \"views\" is not an array");
    for (const auto& view : *views) file.views.push_back(decodeView(view));
  }
  return file;
}

// Views are written in the order of the vector, whatever their sortOrder says.
JSONNode encodeTrackViewsFile(const TrackViewsFile& file) {
  JSONNode views = JSONNode::array();
  for (const auto& view : file.views) views.push(encodeView(view));
  JSONNode object = JSONNode::object();
  object.set("version", file.version).set("views", std::move(views));
  return object;
}

}  // namespace zx4
