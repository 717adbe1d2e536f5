/*
 * Edits a label in memory and turns it into its JSON object and back. apply() writes one variant
 * edit into the matching field, and applied() runs a list of them over its own copy. The decoder
 * and the encoder mirror each other, so a field added to one needs its place in the other.
 * Uniqueness is not checked here, since that takes both lists.
 */
#include "settings/hw_label.hpp"

#include <nlohmann/json.hpp>

#include "settings/json_read.hpp"

namespace zx4 {
namespace {

// Joins the call operators of several lambdas into one overload set; without the using line the
// call would be ambiguous. An alternative of HWLabelChange that has no handler fails to compile.
template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

}  // namespace

void apply(HWLabel& label, const HWLabelChange& change) {
  std::visit(Overloaded{
                 [&](const HWLabelChanges::Name& c) { label.name = c.value; },
                 [&](const HWLabelChanges::HWIndex& c) { label.hwIndex = c.value; },
                 [&](const HWLabelChanges::ChannelCount& c) { label.channelCount = c.value; },
                 [&](const HWLabelChanges::Color& c) { label.color = c.value; },
                 [&](const HWLabelChanges::HWDeviceName& c) { label.hwDeviceName = c.value; },
                 [&](const HWLabelChanges::HWChannelName& c) { label.hwChannelName = c.value; },
             },
             change);
}

HWLabel applied(HWLabel label, const std::vector<HWLabelChange>& changes) {
  for (const auto& change : changes) apply(label, change);
  return label;
}

HWLabel decodeHWLabel(const nlohmann::json& value) {
  const auto& object = JSONRead::object(value, "label");
  HWLabel label;
  label.id = JSONRead::requiredUuid(object, "id");
  label.name = JSONRead::requiredString(object, "name");
  const auto type = hwTypeFromText(JSONRead::requiredString(object, "hwType"));
  // Matching is exact, so "Input" ends here too.
  if (!type) throw JSONDecodeError("Value of \"hwType\" is not \"input\" or \"output\"");
  label.hwType = *type;
  label.hwIndex = JSONRead::requiredInteger<std::uint16_t>(object, "hwIndex");
  label.channelCount = JSONRead::requiredInteger<std::uint8_t>(object, "channelCount");
  label.color = JSONRead::optionalString(object, "color");
  label.hwDeviceName = JSONRead::optionalString(object, "hwDeviceName");
  label.hwChannelName = JSONRead::optionalString(object, "hwChannelName");
  return label;
}

JSONNode encodeHWLabel(const HWLabel& label) {
  JSONNode object = JSONNode::object();
  object.set("id", label.id.text())
      .set("name", label.name)
      .set("hwType", hwTypeText(label.hwType))
      .set("hwIndex", label.hwIndex)
      .set("channelCount", label.channelCount);
  // An absent text writes no key, while an empty one is written as "" and reads back as present.
  if (label.color) object.set("color", *label.color);
  if (label.hwDeviceName) object.set("hwDeviceName", *label.hwDeviceName);
  if (label.hwChannelName) object.set("hwChannelName", *label.hwChannelName);
  return object;
}

}  // namespace zx4
