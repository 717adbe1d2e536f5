/*
 * Decodes the create and patch bodies and checks the channels of a finished label. Both decoders
 * give readObjectBody a function that reads the object and refuseLabelBody to make the exception.
 * A create fills a struct whose optional fields stay empty when not given, while a patch collects
 * one entry for each key it finds to change. The channel check stands apart from decoding because
 * it needs a whole label, with its index and count together.
 */
#include "api/hw_labels/hw_label_request_bodies.hpp"

#include <nlohmann/json.hpp>

#include "api/request_body.hpp"
#include "render/render_limits.hpp"
#include "settings/json_read.hpp"

namespace zx4 {
namespace {

HWLabelBodyError refuseLabelBody(const char* sentence) { return HWLabelBodyError(sentence); }

// A key whose null clears the text: none when absent, an empty optional
// when null.
std::optional<std::optional<std::string>> clearableText(const nlohmann::json& object, std::string_view key) {
  const auto found = object.find(key);
  // The outer optional tells whether the key is there, the inner one what to store. For "color",
  // {} gives no outer value, null an outer value with an empty inner one, and "red" an inner
  // "red". Returning nullopt for null would make clearing look like an absent key.
  if (found == object.end()) return std::nullopt;
  if (found->is_null()) return std::optional<std::string>{};
  return std::optional<std::string>{printableString(*found, key)};
}

}  // namespace

HWLabelCreateRequest HWLabelCreateRequest::decode(std::string_view body) {
  return readObjectBody(body, [](const nlohmann::json& object) {
    HWLabelCreateRequest request;
    request.name = requiredPrintableString(object, "name");
    request.hwType = JSONRead::requiredString(object, "hwType");
    request.hwIndex = JSONRead::requiredInteger<std::uint16_t>(object, "hwIndex");
    // Left empty when not given, so the caller can tell that from a number.
    if (const nlohmann::json* count = JSONRead::optional(object, "channelCount")) {
      request.channelCount = JSONRead::integer<std::uint8_t>(*count, "channelCount");
    }
    request.color = optionalPrintableString(object, "color");
    request.hwDeviceName = optionalPrintableString(object, "hwDeviceName");
    request.hwChannelName = optionalPrintableString(object, "hwChannelName");
    return request;
  }, refuseLabelBody);
}

HWLabelPatchBody HWLabelPatchBody::decode(std::string_view body) {
  return readObjectBody(body, [](const nlohmann::json& object) {
    HWLabelPatchBody patch;
    auto& changes = patch.changes;
    if (const nlohmann::json* name = JSONRead::changed(object, "name")) {
      changes.emplace_back(HWLabelChanges::Name{printableString(*name, "name")});
    }
    if (const nlohmann::json* index = JSONRead::changed(object, "hwIndex")) {
      changes.emplace_back(HWLabelChanges::HWIndex{JSONRead::integer<std::uint16_t>(*index, "hwIndex")});
    }
    if (const nlohmann::json* count = JSONRead::changed(object, "channelCount")) {
      changes.emplace_back(HWLabelChanges::ChannelCount{JSONRead::integer<std::uint8_t>(*count, "channelCount")});
    }
    if (auto color = clearableText(object, "color")) changes.emplace_back(HWLabelChanges::Color{std::move(*color)});
    if (auto device = clearableText(object, "hwDeviceName")) {
      changes.emplace_back(HWLabelChanges::HWDeviceName{std::move(*device)});
    }
    if (auto channel = clearableText(object, "hwChannelName")) {
      changes.emplace_back(HWLabelChanges::HWChannelName{std::move(*channel)});
    }
    return patch;
  }, refuseLabelBody);
}

void checkLabelFitsRenderCore(const HWLabel& label) {
  // Tested before the subtraction below, which would wrap around for hwIndex 0 with a count of 0.
  if (label.channelCount == 0) throw HWLabelBodyError("A label spans at least one channel");
  // The last channel is included: hwIndex 6 with channelCount 2 covers 6 and 7. The sum is kept in
  // 32 bits because hwIndex 65535 with channelCount 2 gives 65536.
  const std::uint32_t lastChannel = std::uint32_t{label.hwIndex} + label.channelCount - 1;
  if (lastChannel >= render::kMaxChannels) {
    throw HWLabelBodyError("Channels from " + std::to_string(render::kMaxChannels) + " on cannot be labelled");
  }
}

}  // namespace zx4
