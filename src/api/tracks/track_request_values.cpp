#include "api/tracks/track_request_values.hpp"

#include <charconv>
#include <cmath>

#include "render/render_limits.hpp"

namespace zx4 {

std::optional<std::uint32_t> parseUnsigned32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint16_t> parseTrackId(std::string_view segment) {
  const auto value = parseUnsigned32(segment);
  if (!value || *value < 1 || *value > render::kMaxTracks) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

std::optional<float> parseFiniteFloat(std::string_view text) {
  // from_chars reads the C locale's form and takes a "-" but not a "+";
  // the conversion the routes promise takes one sign of either kind.
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
  float value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Out of the float's range (either way) counts as not a number, like the
  // infinities it would round to.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace zx4
