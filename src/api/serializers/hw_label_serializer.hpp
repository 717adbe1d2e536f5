#pragma once
// The JSON text of hardware labels, answered by the label routes and pushed
// by the state hub's label broadcast. Compact, keys in a fixed order.

#include <string>
#include <vector>

#include "settings/hw_label.hpp"

namespace zx4::JSONSerializer {

// Five members always; "color", "hwDeviceName" and "hwChannelName" follow
// only when the label has them (an empty text is still written).
std::string serializeHWLabel(const HWLabel& label);
// {"inputs":[...],"outputs":[...]}, each list in the order given.
std::string serializeHWLabels(const std::vector<HWLabel>& inputs, const std::vector<HWLabel>& outputs);

}  // namespace zx4::JSONSerializer
