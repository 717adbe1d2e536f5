/*
 * Appends numbers and booleans to the end of a string in their JSON forms. Most functions pass
 * straight on to shared helpers; those with logic of their own settle values that are not finite,
 * too long or out of range.
 */
#include "engine/status/json_number_forms.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "common/json/json_helpers.hpp"
#include "common/json/json_text.hpp"

namespace zx4::JSONSerializer::NumberForms {

void appendFloat(std::string& out, float value) { json::appendNumber(out, value); }

void appendDouble(std::string& out, double value) { json::appendNumber(out, value); }

void appendLevel(std::string& out, float level) { json::appendLevel(out, level); }

void appendTwoDecimals(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  const int length = std::snprintf(buffer, sizeof buffer, "%.2f", value);
  // snprintf returns the length the full text needs, so 64 or more means it was cut. 1e300 needs
  // 304 characters and takes the fallback below.
  if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer) {
    out.append(buffer, static_cast<std::size_t>(length));
    return;
  }
  out += JSONHelpers::numberOrNull(value, 2);  // too long for the buffer
}

void appendOneDecimalOrNull(std::string& out, std::optional<double> value) {
  out += JSONHelpers::numberOrNull(value, 1);
}

void appendUnsigned(std::string& out, std::uint64_t value) { json::appendUnsigned(out, value); }

void appendInteger(std::string& out, std::int64_t value) { json::appendInteger(out, value); }

void appendBool(std::string& out, bool value) { out += value ? "true" : "false"; }

void appendWholePart(std::string& out, double value) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // NaN has to leave first: it fails both limit comparisons and would reach the cast, which is
  // undefined for it.
  if (std::isnan(value)) {
    out += '0';
    return;
  }
  // Truncation goes toward zero, so -2.7 gives -2. Infinities stay infinite and are clamped below.
  const double whole = std::trunc(value);
  // 2^63 itself does not fit, hence >= here, while -2^63 does fit, hence the strict < for the
  // lower limit.
  if (whole >= kLimit) return appendInteger(out, std::numeric_limits<std::int64_t>::max());
  if (whole < -kLimit) return appendInteger(out, std::numeric_limits<std::int64_t>::min());
  appendInteger(out, static_cast<std::int64_t>(whole));
}

}  // namespace zx4::JSONSerializer::NumberForms
