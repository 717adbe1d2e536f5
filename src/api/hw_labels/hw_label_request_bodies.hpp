#pragma once
// The two bodies of the label routes: the new label of a create and the
// edits of a patch. Both are read strictly: one JSON object, keys spelled
// exactly, required keys present and not null, integers whole and within
// their field. Any failure throws HWLabelBodyError for the whole body.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "settings/hw_label.hpp"

namespace zx4 {

// A body that could not be read; the routes answer it with their fixed
// "Invalid request body" refusal and keep the sentence for the log.
class HWLabelBodyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HWLabelCreateRequest {
  std::string name;
  std::string hwType;  // checked by the route, so "Input" still decodes
  std::uint16_t hwIndex = 0;
  std::optional<std::uint8_t> channelCount;
  std::optional<std::string> color;
  std::optional<std::string> hwDeviceName;
  std::optional<std::string> hwChannelName;

  static HWLabelCreateRequest decode(std::string_view body);
};

struct HWLabelPatchBody {
  // In the fixed order name, hwIndex, channelCount, color, hwDeviceName,
  // hwChannelName, whatever the order of the keys in the body.
  std::vector<HWLabelChange> changes;

  static HWLabelPatchBody decode(std::string_view body);
};

// A label from a request must name channels the render core has and span
// at least one; otherwise HWLabelBodyError, before the store sees it.
void checkLabelFitsRenderCore(const HWLabel& label);

}  // namespace zx4
