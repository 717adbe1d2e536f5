/*
 * Reads typed values out of a parsed JSON document and reports a mismatch as JSONDecodeError.
 * Lookups find a member of an object, and conversions take that member together with its key,
 * which serves only the error text. Integers go through wholeNumber() or wholeUnsigned(), which
 * return none for a misfit, and the range checks turn that into an error. Lookups return pointers
 * and references into the caller's document, so it must outlive them.
 */
#include <algorithm>
#include "settings/json_read.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace zx4::JSONRead {
namespace {

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

[[noreturn]] void wrongType(std::string_view key, std::string_view expected) {
  throw JSONDecodeError("Value of " + quoted(key) + " is not " + std::string(expected));
}

// 2^63 and 2^64 as doubles: the first values that no longer fit.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

}  // namespace

nlohmann::json parse(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    throw JSONDecodeError(error.what());
  }
}

const nlohmann::json& object(const nlohmann::json& value, std::string_view what) {
  if (!value.is_object()) throw JSONDecodeError(std::string(what) + " is not a JSON object");
  return value;
}

// A member that is null counts as absent, so callers need to test only the pointer.
const nlohmann::json* optional(const nlohmann::json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

// Unlike optional(), this keeps missing and null apart: a missing key gives nullptr, a null one
// throws.
const nlohmann::json* changed(const nlohmann::json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end()) return nullptr;
  if (found->is_null()) throw JSONDecodeError("Value of \"" + std::string(key) + "\" may not be null");
  return &*found;
}

const nlohmann::json& required(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* member = optional(object, key);
  // An explicit null ends here as well, with the same message as a missing key.
  if (member == nullptr) throw JSONDecodeError("No value for key " + quoted(key));
  return *member;
}

std::string string(const nlohmann::json& value, std::string_view key) {
  if (!value.is_string()) wrongType(key, "a string");
  return value.get<std::string>();
}

bool boolean(const nlohmann::json& value, std::string_view key) {
  if (!value.is_boolean()) wrongType(key, "a boolean");
  return value.get<bool>();
}

double number(const nlohmann::json& value, std::string_view key) {
  if (!value.is_number()) wrongType(key, "a number");
  return value.get<double>();
}

float float32(const nlohmann::json& value, std::string_view key) {
  const double wide = number(value, key);
  // The shortest text of the largest float ("3.4028235e+38") reads back as a
  // double just above it; anything that rounds to a finite float is kept.
  const double largest = static_cast<double>(std::numeric_limits<float>::max());
  // The largest floats lie 2^104 apart, so a value less than 2^103 above the largest still rounds
  // down to it.
  const double roundsToFinite = largest + 0x1p103;  // half a unit in the last place
  // Written as a negated "less than" so that NaN, for which the comparison is false, is rejected
  // too.
  if (!(std::fabs(wide) < roundsToFinite)) wrongType(key, "a number that fits a 32-bit float");
  // Clamped first, because casting a double beyond the float range is undefined. 3.4028235e+38
  // passes the test above and becomes exactly the largest float.
  return static_cast<float>(std::clamp(wide, -largest, largest));
}

UUID uuid(const nlohmann::json& value, std::string_view key) {
  const auto parsed = UUID::parse(string(value, key));
  if (!parsed) wrongType(key, "a UUID");
  return *parsed;
}

// Accepts a number by its value, not its spelling: 3 and 3.0 both give 3, while 3.5 and the string
// "3" give none.
std::optional<std::int64_t> wholeNumber(const nlohmann::json& value) {
  // is_number_integer() is also true for unsigned values, hence the second test; those need the
  // range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (!value.is_number_float()) return std::nullopt;
  const double number = value.get<double>();
  if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
  // The lower bound is included because -2^63 fits exactly; the upper is excluded because 2^63 is
  // one past the maximum. That maximum cannot serve as a double bound, since it rounds up to 2^63.
  if (number < -kTwoTo63 || number >= kTwoTo63) return std::nullopt;
  return static_cast<std::int64_t>(number);
}

std::optional<std::uint64_t> wholeUnsigned(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < 0) return std::nullopt;
    return static_cast<std::uint64_t>(number);
  }
  if (!value.is_number_float()) return std::nullopt;
  const double number = value.get<double>();
  if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
  // Negative zero is not below 0.0, so it passes and gives 0.
  if (number < 0.0 || number >= kTwoTo64) return std::nullopt;
  return static_cast<std::uint64_t>(number);
}

// Both limits are included. With 1 to 8, the value 8.0 gives 8, while 9 and 2.5 raise the same
// error naming the range.
std::int64_t signedInteger(const nlohmann::json& value, std::string_view key, std::int64_t minimum,
                           std::int64_t maximum) {
  const auto number = wholeNumber(value);
  if (!number || *number < minimum || *number > maximum) {
    wrongType(key, "an integer from " + std::to_string(minimum) + " to " + std::to_string(maximum));
  }
  return *number;
}

std::uint64_t unsignedInteger(const nlohmann::json& value, std::string_view key, std::uint64_t maximum) {
  const auto number = wholeUnsigned(value);
  // A negative number has already become none in wholeUnsigned(), so it gets the range message
  // instead of wrapping to a huge value.
  if (!number || *number > maximum) wrongType(key, "an integer from 0 to " + std::to_string(maximum));
  return *number;
}

// Only a missing or null member gives none; one of another type, such as 5, still throws.
std::optional<std::string> optionalString(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* member = optional(object, key);
  if (member == nullptr) return std::nullopt;
  return string(*member, key);
}

std::optional<UUID> optionalUuid(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* member = optional(object, key);
  if (member == nullptr) return std::nullopt;
  return uuid(*member, key);
}

}  // namespace zx4::JSONRead
