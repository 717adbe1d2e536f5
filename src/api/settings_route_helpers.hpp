#pragma once
// The readers of settings PATCH bodies. Such a body names only the keys it
// changes: each known key is read with one of these readers, which answer a
// value or nothing, and the caller keeps the current setting wherever a
// reader answers nothing. The readers never refuse; what is refused is
// decided by the caller's own validation. Shared by the recording, metering
// and sync settings routes.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/typed_error.hpp"
#include "server/http_message.hpp"

namespace zx4::SettingsRouteHelpers {

// A key whose setting can also be removed: absent leaves it, a value of the
// exact expected form sets it, anything else present clears it.
template <typename T>
class NullableUpdate {
 public:
  enum class Outcome { unchanged, cleared, set };

  static NullableUpdate unchanged() { return NullableUpdate(Outcome::unchanged, std::nullopt); }
  static NullableUpdate cleared() { return NullableUpdate(Outcome::cleared, std::nullopt); }
  static NullableUpdate set(T value) { return NullableUpdate(Outcome::set, std::move(value)); }

  Outcome outcome() const { return outcome_; }
  // The carried value; present only when the outcome is `set`.
  const std::optional<T>& value() const { return value_; }

  // The setting after the update.
  void applyTo(std::optional<T>& setting) const {
    if (outcome_ == Outcome::unchanged) return;
    setting = value_;
  }

  friend bool operator==(const NullableUpdate&, const NullableUpdate&) = default;

 private:
  NullableUpdate(Outcome outcome, std::optional<T> value) : outcome_(outcome), value_(std::move(value)) {}

  Outcome outcome_;
  std::optional<T> value_;
};

enum class BadJSONCase { notADictionary };

// A body that is JSON but not an object (an array, for instance).
class BadJSON : public TypedError<BadJSONCase> {
 public:
  HTTPStatus httpStatus() const noexcept override { return HTTPStatuses::badRequest; }
  static BadJSON notADictionary() { return BadJSON(BadJSONCase::notADictionary, "Invalid JSON: not an object"); }

 private:
  using TypedError::TypedError;
};

// The body's object. Text that is not JSON, or whose top level is neither an
// object nor an array, fails with a JSONDecodeError; an array fails with
// BadJSON.
nlohmann::json parsePatchBody(std::string_view body);

// The plain readers: absent, null or a value of another JSON type give none.
// Any number, whole or fractional; a magnitude beyond the single-precision
// range becomes an infinity of its sign, for the caller's validation to refuse.
std::optional<float> floatValue(const nlohmann::json& object, std::string_view key);
std::optional<double> doubleValue(const nlohmann::json& object, std::string_view key);
// A whole number (16 or 16.0) within the signed 64-bit range.
std::optional<std::int64_t> intValue(const nlohmann::json& object, std::string_view key);
std::optional<bool> boolValue(const nlohmann::json& object, std::string_view key);
// Any string, the empty string included.
std::optional<std::string> string(const nlohmann::json& object, std::string_view key);

// Set by a string of at least one character; cleared by anything else present.
NullableUpdate<std::string> nullableString(const nlohmann::json& object, std::string_view key);
// Set by a whole number above 0; cleared by anything else present.
NullableUpdate<std::uint64_t> nullableUInt64(const nlohmann::json& object, std::string_view key);

// 400 with {"error":"Invalid request: <the error's sentence>"}, compact.
HTTPResponse patchErrorResponse(const std::exception& error);

}  // namespace zx4::SettingsRouteHelpers
