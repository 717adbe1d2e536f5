#pragma once
// The metering settings as a request brings them, and the range an operator
// may set each field within, so that no request can hand the meters a time
// of zero or less.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "settings/global_settings.hpp"

namespace zx4::MeteringRequest {

// The five keys, each required and a number within single precision; other
// keys are ignored. Throws JSONDecodeError naming what is wrong.
MeteringSettings decodeRecord(std::string_view body);

// The sentence of the first field, in record order, outside its range; none
// when every field is within.
std::optional<std::string> firstOutOfRange(const MeteringSettings& settings);

// `current` with every field that a patch's `object` carries as a number
// replaced (a key of another type leaves its field). Each replacing value is
// checked like a whole record's; fields the patch does not name are not, so
// a stored value outside the range never blocks a patch of another field.
struct PatchOutcome {
  MeteringSettings merged;
  // The sentence of the first replacing value, in record order, outside its range.
  std::optional<std::string> refusal;
};
PatchOutcome mergePatch(MeteringSettings current, const nlohmann::json& object);

}  // namespace zx4::MeteringRequest
