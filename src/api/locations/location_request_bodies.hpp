#pragma once
// The bodies of the location routes: a location to create or update, and a
// location convention to adopt. Texts are taken as sent (no trimming, empty
// allowed); keys other than those listed are ignored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/uuid.hpp"

namespace zx4 {

struct LocationBody {
  std::string name;
  std::string code;
  // None when absent or null.
  std::optional<UUID> parentId;
  std::optional<std::int64_t> sortOrder;

  // Throws when the body is not one object with text "name" and "code", a
  // "parentId" that is a UUID text and a whole-number "sortOrder" that fits
  // 64 signed bits.
  static LocationBody decode(std::string_view body);
};

struct LocationConventionBody {
  std::string pattern;

  // Throws when the body is not one object with a text "pattern", and
  // ControlCharacterError when the pattern holds a control character (it
  // reaches every recorded file name).
  static LocationConventionBody decode(std::string_view body);
};

}  // namespace zx4
