#pragma once
// Strict readers for the settings files: a required key must be present with
// the right JSON type, an optional key may be absent or null, integers must
// be whole numbers that fit their field. Every failure is a JSONDecodeError
// naming the key, which fails the whole file.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/uuid.hpp"

namespace zx4 {

class JSONDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace JSONRead {

// Parses a whole document; a syntax error is a JSONDecodeError.
nlohmann::json parse(std::string_view text);

// `value` itself must be an object; `what` names it in the error.
const nlohmann::json& object(const nlohmann::json& value, std::string_view what);

// The member, or null when the key is absent or holds null.
const nlohmann::json* optional(const nlohmann::json& object, std::string_view key);
// The member; absent or null fails.
const nlohmann::json& required(const nlohmann::json& object, std::string_view key);
// A key of a change body: none when absent; present, it must hold a value
// (null fails).
const nlohmann::json* changed(const nlohmann::json& object, std::string_view key);

std::string string(const nlohmann::json& value, std::string_view key);
bool boolean(const nlohmann::json& value, std::string_view key);
double number(const nlohmann::json& value, std::string_view key);
// Any number within the range of a 32-bit float.
float float32(const nlohmann::json& value, std::string_view key);
UUID uuid(const nlohmann::json& value, std::string_view key);

// A whole number (written with or without a zero fraction) that fits the
// type; none when `value` is not one.
std::optional<std::int64_t> wholeNumber(const nlohmann::json& value);
std::optional<std::uint64_t> wholeUnsigned(const nlohmann::json& value);

std::int64_t signedInteger(const nlohmann::json& value, std::string_view key, std::int64_t minimum,
                           std::int64_t maximum);
std::uint64_t unsignedInteger(const nlohmann::json& value, std::string_view key, std::uint64_t maximum);

template <typename T>
T integer(const nlohmann::json& value, std::string_view key) {
  if constexpr (std::is_signed_v<T>) {
    return static_cast<T>(
        signedInteger(value, key, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
  } else {
    return static_cast<T>(unsignedInteger(value, key, std::numeric_limits<T>::max()));
  }
}

// Shorthands for a member of `object`.
inline std::string requiredString(const nlohmann::json& object, std::string_view key) {
  return string(required(object, key), key);
}
inline bool requiredBoolean(const nlohmann::json& object, std::string_view key) {
  return boolean(required(object, key), key);
}
inline float requiredFloat32(const nlohmann::json& object, std::string_view key) {
  return float32(required(object, key), key);
}
inline UUID requiredUuid(const nlohmann::json& object, std::string_view key) {
  return uuid(required(object, key), key);
}
template <typename T>
T requiredInteger(const nlohmann::json& object, std::string_view key) {
  return integer<T>(required(object, key), key);
}
std::optional<std::string> optionalString(const nlohmann::json& object, std::string_view key);
std::optional<UUID> optionalUuid(const nlohmann::json& object, std::string_view key);

}  // namespace JSONRead
}  // namespace zx4
