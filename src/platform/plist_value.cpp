/*
 * Lookups that answer with nothing, rather than fail, when a dictionary lacks a key or a number
 * does not fit.
 */
#include "platform/plist_value.hpp"

#include <cmath>

namespace zx4::platform {

std::optional<std::uint32_t> PlistValue::unsigned32() const {
  constexpr double kMax = 4294967295.0;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    if (*integer < 0 || *integer > static_cast<std::int64_t>(kMax)) return std::nullopt;
    return static_cast<std::uint32_t>(*integer);
  }
  if (const auto* real = std::get_if<double>(&value)) {
    // The checks come before the cast, since casting a NaN or out-of-range double is undefined:
    // 48000.0 gives 48000, while 0.5 and 4294967296.0 give nothing.
    if (!std::isfinite(*real) || *real < 0.0 || *real > kMax || std::trunc(*real) != *real) {
      return std::nullopt;
    }
    return static_cast<std::uint32_t>(*real);
  }
  return std::nullopt;
}

const PlistValue* plistEntry(const PlistDictionary& dictionary, const std::string& key) {
  const auto found = dictionary.find(key);
  return found == dictionary.end() ? nullptr : &found->second;
}

}  // namespace zx4::platform
