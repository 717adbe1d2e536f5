#pragma once
// A hardware label: the operator's name for one channel of the audio
// interface, on the input or the output side, and the edits of one label.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/uuid.hpp"
#include "settings/json_node.hpp"

namespace zx4 {

enum class HWType { input, output };

constexpr std::string_view hwTypeText(HWType type) { return type == HWType::input ? "input" : "output"; }

// Exact and case-sensitive; any other text gives none.
constexpr std::optional<HWType> hwTypeFromText(std::string_view text) {
  if (text == "input") return HWType::input;
  if (text == "output") return HWType::output;
  return std::nullopt;
}

struct HWLabel {
  UUID id;
  std::string name;  // unique across both sides (the store's rule)
  HWType hwType = HWType::input;
  std::uint16_t hwIndex = 0;  // 0-based channel on that side; unique within it
  std::uint8_t channelCount = 1;
  std::optional<std::string> color;
  std::optional<std::string> hwDeviceName;
  std::optional<std::string> hwChannelName;

  friend bool operator==(const HWLabel&, const HWLabel&) = default;
};

// One edit of a label; there is none for the id or the side.
namespace HWLabelChanges {
struct Name {
  std::string value;
  friend bool operator==(const Name&, const Name&) = default;
};
struct HWIndex {
  std::uint16_t value = 0;
  friend bool operator==(const HWIndex&, const HWIndex&) = default;
};
struct ChannelCount {
  std::uint8_t value = 1;
  friend bool operator==(const ChannelCount&, const ChannelCount&) = default;
};
struct Color {
  std::optional<std::string> value;  // none clears it
  friend bool operator==(const Color&, const Color&) = default;
};
struct HWDeviceName {
  std::optional<std::string> value;
  friend bool operator==(const HWDeviceName&, const HWDeviceName&) = default;
};
struct HWChannelName {
  std::optional<std::string> value;
  friend bool operator==(const HWChannelName&, const HWChannelName&) = default;
};
}  // namespace HWLabelChanges

using HWLabelChange = std::variant<HWLabelChanges::Name, HWLabelChanges::HWIndex, HWLabelChanges::ChannelCount,
                                   HWLabelChanges::Color, HWLabelChanges::HWDeviceName, HWLabelChanges::HWChannelName>;

void apply(HWLabel& label, const HWLabelChange& change);
// The changes applied in order, so a later change of a field wins.
HWLabel applied(HWLabel label, const std::vector<HWLabelChange>& changes);

// One label object of "hw-labels.json"; optional texts are left out when
// absent, never written null.
HWLabel decodeHWLabel(const nlohmann::json& value);
JSONNode encodeHWLabel(const HWLabel& label);

}  // namespace zx4
